// Helpers of the NAND tests: a fresh simulated chip per test, raw page access,
// buffers of any alignment, and quiet debug output for the loud tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "nand/Fmd.h"
#include "nand/NandEcc.h"
#include "nand/PageLayout.h"
#include "platform/Debug.h"
#include "platform/Kernel.h"
#include "platform/LittleEndian.h"
#include "platform/NandPort.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/support/ObservedPort.h"
#include "tools/common/Lcg.h"

namespace nandtest {

using platform::sim::NandFaults;
using platform::sim::PortAccess;
using platform::sim::SimulatedNand;

using nand::kCodeColumn;
using nand::kSpareColumn;

// The tests damage a chunk of the driver's code with a read flip of that chunk.
static_assert(platform::sim::nand_geometry::kFlipChunkSize == kNandEccChunkSize &&
              platform::sim::kSpareFlipChunk == nand::kChunksPerSector);

using qxtest::ObservedPort;
using tools::LcgBytes;

// The stored codes of a page's four chunks, as the driver writes them.
inline std::vector<uint8_t> CodesOf(const uint8_t* page) {
    std::vector<uint8_t> codes(nand::kCodeBytesPerSector);
    for (uint32_t k = 0; k < nand::kChunksPerSector; ++k) {
        NandEcc_Compute(codes.data() + nand::CodeOffset(k), page + nand::ChunkColumn(k));
    }
    return codes;
}

// Four bytes of page data moved as one 32-bit access, first byte low.
inline uint32_t Word(const uint8_t* p) {
    return platform::ReadLe32(p);
}

// A page-sized buffer whose data starts `offset` bytes past a word boundary.
class OffsetBuffer {
public:
    explicit OffsetBuffer(size_t offset, size_t size = kNandPageSize)
        : storage_((size + offset + 3) / 4 + 1), offset_(offset), size_(size) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(storage_.data()) + offset_; }
    std::vector<uint8_t> bytes() { return {data(), data() + size_}; }
    void Fill(const std::vector<uint8_t>& bytes) { std::memcpy(data(), bytes.data(), size_); }

private:
    std::vector<uint32_t> storage_;
    size_t offset_;
    size_t size_;
};

// The calling thread's kernel mode, as SetKMode hands it back.
inline bool KernelMode() {
    const bool mode = platform::SetKMode(true);
    platform::SetKMode(mode);
    return mode;
}

// Debug lines still reach captures, but not standard error.
class QuietDebug {
public:
    QuietDebug() { platform::sim::SetDebugToStderr(false); }
    ~QuietDebug() { platform::sim::SetDebugToStderr(true); }
    QuietDebug(const QuietDebug&) = delete;
    QuietDebug& operator=(const QuietDebug&) = delete;
};

// A fresh erased chip installed behind the latch window, the driver set up on it.
class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { InstallChip({}); }
    void TearDown() override {
        if (SimulatedNand* c = platform::sim::InstalledSimulatedNand()) {
            EXPECT_TRUE(c->Errors().empty()) << "protocol error: " << c->Errors().front();
        }
        platform::sim::RemoveSimulatedNand();
    }

    void InstallChip(const NandFaults& faults) {
        platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory(faults));
        chip_ = platform::sim::InstalledSimulatedNand();
        chip_->SetPowerCutHandler([] {});
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    }

    SimulatedNand& Chip() { return *chip_; }
    uint8_t* RawPage(uint32_t page) { return chip_->Page(page); }

    // Recorded port traffic of `action`.
    std::vector<PortAccess> Traffic(const std::function<void()>& action) {
        chip_->ClearRecorded();
        chip_->SetRecording(true);
        action();
        chip_->SetRecording(false);
        return chip_->Recorded();
    }

private:
    SimulatedNand* chip_ = nullptr;
};

using FmdOnChip = ChipTest;

} // namespace nandtest
