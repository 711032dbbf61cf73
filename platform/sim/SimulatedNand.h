// The simulated NAND chip behind the latch window. It speaks the large-page
// command set over a raw image (platform/sim/NandGeometry.h) kept in an image
// store, and enforces the rules of the real part: programming only clears bits,
// erase sets a block to 0xFF, nothing changes while the write-protect line is low.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"
#include "platform/NandPort.h"
#include "platform/sim/NandFaults.h"
#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"

namespace platform::sim {

struct NandCounters {
    uint64_t pageReads = 0;
    uint64_t pagePrograms = 0;
    uint64_t blockErases = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
};

struct PortAccess {
    enum class Kind { Command, Address, Read8, Read32, Write8, Write32 };
    Kind kind;
    uint32_t value;
    bool operator==(const PortAccess&) const = default;
};

class SimulatedNand final : public NandPort {
public:
    static constexpr uint32_t kDataSize = nand_geometry::kDataSize;
    static constexpr uint32_t kSpareSize = nand_geometry::kSpareSize;
    static constexpr uint32_t kPageSize = nand_geometry::kPageSize;
    static constexpr uint32_t kPagesPerBlock = nand_geometry::kPagesPerBlock;
    static constexpr uint32_t kBlocks = nand_geometry::kBlocks;
    static constexpr uint64_t kImageSize = nand_geometry::kImageSize;

    // Opens the image file, creating it erased (with the factory bad blocks of
    // `faults` marked) when missing. An error on failure (for example a file of
    // the wrong size).
    static ErrorOr<std::unique_ptr<SimulatedNand>> OpenImage(const std::filesystem::path& image,
                                                             const NandFaults& faults);
    // An erased chip in memory (tests).
    static std::unique_ptr<SimulatedNand> CreateInMemory(const NandFaults& faults = {});
    // A chip over a store of the caller's; a new image's factory marks are the
    // caller's to make.
    static std::unique_ptr<SimulatedNand> OverStore(std::unique_ptr<NandImageStore> store,
                                                    const NandFaults& faults);
    ~SimulatedNand() override;

    // NandPort
    void WriteCommand(uint8_t command) override;
    void WriteAddress(uint8_t address) override;
    uint8_t ReadData8() override;
    uint32_t ReadData32() override;
    void WriteData8(uint8_t value) override;
    void WriteData32(uint32_t value) override;
    // Runs move at once (a copy to or from the page register) under the same
    // rules as the single accesses; while recording they record those accesses.
    void ReadData(uint8_t* to, size_t count, DataWidth width) override;
    void WriteData(const uint8_t* from, size_t count, DataWidth width) override;

    // Raw content of a page (kPageSize bytes), for tests and tools.
    uint8_t* Page(uint32_t page);
    const uint8_t* Page(uint32_t page) const;
    // Gives a block the mark of one that left the factory bad (blocks beyond
    // the chip are passed over).
    void MarkFactoryBad(uint32_t block);
    void Flush(); // writes the image back to its file

    void SetFaults(const NandFaults& faults);
    NandFaults& Faults();
    // The write-protect line (GPIO 134): high lets the chip erase and program.
    void SetWriteProtectLevel(uint32_t level);
    uint32_t WriteProtectLevel() const;

    const NandCounters& Counters() const;
    void ResetCounters();

    // Protocol errors (an unknown command, an address phase that does not fit).
    const std::vector<std::string>& Errors() const;
    void ClearErrors();

    void SetRecording(bool on);
    const std::vector<PortAccess>& Recorded() const;
    void ClearRecorded();

    // Called once when the power cut happens. The chip only stops taking
    // changes; the run installs what else happens (it ends with status 99).
    void SetPowerCutHandler(std::function<void()> handler);
    bool PowerCut() const;
    // The power goes at the next operation boundary (an erase or program under
    // way completes first); the chip takes no more changes. Any thread.
    void CutPower();

    struct Impl;

private:
    explicit SimulatedNand(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::sim
