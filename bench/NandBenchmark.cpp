// Speed of the NAND code beside its references: the chunk code against a
// byte-at-a-time table code written here, its check of a clean and of a one-bit
// chunk, a page program and read-back through the driver on the simulated chip
// against memcpy of the same bytes, and the test of one block.

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/FlashTiming.h"
#include "flash/RegionProgrammer.h"
#include "nand/Fmd.h"
#include "nand/NandEcc.h"
#include "platform/Debug.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tools/common/Lcg.h"

namespace {

constexpr size_t kChunks = 64; // 32 KiB: stays in the cache, so the code is measured
constexpr size_t kBufferBytes = kChunks * kNandEccChunkSize;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed = 1) {
    return tools::LcgBytes(size, seed);
}

// The reference: the classic table-driven code, one table look-up a byte. Entry
// b holds the six column parities of byte b (bits 0-5, CP0..CP5) and its own
// parity (bit 6); a byte of odd parity adds its offset to the line parities.
namespace reference {

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        const auto bit = [b](uint32_t i) { return (b >> i) & 1u; };
        const uint32_t cp0 = bit(0) ^ bit(2) ^ bit(4) ^ bit(6);
        const uint32_t cp1 = bit(1) ^ bit(3) ^ bit(5) ^ bit(7);
        const uint32_t cp2 = bit(0) ^ bit(1) ^ bit(4) ^ bit(5);
        const uint32_t cp3 = bit(2) ^ bit(3) ^ bit(6) ^ bit(7);
        const uint32_t cp4 = bit(0) ^ bit(1) ^ bit(2) ^ bit(3);
        const uint32_t cp5 = bit(4) ^ bit(5) ^ bit(6) ^ bit(7);
        table[b] = static_cast<uint8_t>(cp0 | (cp1 << 1) | (cp2 << 2) | (cp3 << 3) | (cp4 << 4) |
                                        (cp5 << 5) | ((cp0 ^ cp1) << 6));
    }
    return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

// Called like the driver's code, not inlined into the loop that measures it.
[[gnu::noinline]] void Compute(uint8_t code[3], const uint8_t* data) {
    uint32_t columns = 0;
    uint32_t lineOdd = 0;  // bytes with offset bit j set: LP(2j+1)
    uint32_t lineEven = 0; // bytes with offset bit j clear: LP(2j)
    for (uint32_t i = 0; i < kNandEccChunkSize; ++i) {
        const uint8_t entry = kTable[data[i]];
        columns ^= entry & 0x3Fu;
        if ((entry & 0x40u) != 0) {
            lineOdd ^= i;
            lineEven ^= ~i & 0x1FFu;
        }
    }
    uint32_t word = columns << 18;
    for (uint32_t j = 0; j < 9; ++j) {
        word |= ((lineOdd >> j) & 1u) << (2 * j + 1);
        word |= ((lineEven >> j) & 1u) << (2 * j);
    }
    const uint32_t stored = ~word & 0xFFFFFFu;
    code[0] = static_cast<uint8_t>(stored);
    code[1] = static_cast<uint8_t>(stored >> 8);
    code[2] = static_cast<uint8_t>(stored >> 16);
}

// 0 no error, 1 corrected, 2 code error, 3 uncorrectable (the driver's values).
[[gnu::noinline]] int Correct(const uint8_t computed[3], const uint8_t stored[3], uint8_t* data) {
    uint32_t syndrome = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        syndrome |= uint32_t(computed[k] ^ stored[k]) << (8 * k);
    }
    if (syndrome == 0) {
        return 0;
    }
    if (((syndrome ^ (syndrome >> 1)) & 0x555555u) == 0x555555u) {
        uint32_t byte = 0;
        for (uint32_t i = 0; i < 9; ++i) {
            byte |= ((syndrome >> (2 * i + 1)) & 1u) << i;
        }
        uint32_t bit = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            bit |= ((syndrome >> (19 + 2 * i)) & 1u) << i;
        }
        data[byte] ^= static_cast<uint8_t>(1u << bit);
        return 1;
    }
    return std::popcount(syndrome) == 1 ? 2 : 3;
}

} // namespace reference

// A reference that gives other codes than the driver's measures nothing.
bool ReferenceAgrees(const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < kChunks; ++i) {
        uint8_t ours[3];
        uint8_t theirs[3];
        NandEcc_Compute(ours, data.data() + i * kNandEccChunkSize);
        reference::Compute(theirs, data.data() + i * kNandEccChunkSize);
        if (std::memcmp(ours, theirs, 3) != 0) {
            return false;
        }
    }
    return true;
}

template <typename Code> void ComputeCodes(benchmark::State& state, Code code, size_t misalign) {
    const auto bytes = RandomBytes(kBufferBytes + misalign);
    const uint8_t* data = bytes.data() + misalign;
    uint8_t out[3];
    for (auto _ : state) {
        for (size_t i = 0; i < kChunks; ++i) {
            code(out, data + i * kNandEccChunkSize);
            benchmark::DoNotOptimize(out);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

void BM_NandEccCompute(benchmark::State& state) {
    ComputeCodes(state, NandEcc_Compute, 0);
}
BENCHMARK(BM_NandEccCompute);

// Every chunk one byte off a word boundary.
void BM_NandEccComputeMisaligned(benchmark::State& state) {
    ComputeCodes(state, NandEcc_Compute, 1);
}
BENCHMARK(BM_NandEccComputeMisaligned);

void BM_RefEccCompute(benchmark::State& state) {
    if (!ReferenceAgrees(RandomBytes(kBufferBytes, 7))) {
        state.SkipWithError("the reference code differs from the driver's");
        return;
    }
    ComputeCodes(state, reference::Compute, 0);
}
BENCHMARK(BM_RefEccCompute);

// One check of a chunk against its stored code: clean, or with one data bit
// flipped before each check (the check flips it back). The driver's check
// writes its four log lines for a correction; the reference writes none.
template <typename Check> void CheckChunk(benchmark::State& state, Check check, bool oneBit) {
    platform::sim::SetDebugToStderr(false);
    auto data = RandomBytes(kNandEccChunkSize);
    uint8_t stored[3];
    NandEcc_Compute(stored, data.data());
    constexpr uint32_t kByte = 300;
    constexpr uint8_t kBit = 0x20;
    uint8_t computed[3];
    data[kByte] ^= oneBit ? kBit : 0;
    NandEcc_Compute(computed, data.data());
    data[kByte] ^= oneBit ? kBit : 0;
    const int expected = oneBit ? 1 : 0;
    for (auto _ : state) {
        data[kByte] ^= oneBit ? kBit : 0;
        if (check(computed, stored, data.data()) != expected) {
            state.SkipWithError("unexpected check result");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

int DriverCheck(const uint8_t computed[3], const uint8_t stored[3], uint8_t* data) {
    return NandEcc_Correct(computed, stored, data, nullptr, nullptr);
}

void BM_NandEccCorrectClean(benchmark::State& state) {
    CheckChunk(state, DriverCheck, false);
}
BENCHMARK(BM_NandEccCorrectClean);

void BM_NandEccCorrectOneBit(benchmark::State& state) {
    CheckChunk(state, DriverCheck, true);
}
BENCHMARK(BM_NandEccCorrectOneBit);

void BM_RefEccCorrectClean(benchmark::State& state) {
    CheckChunk(state, reference::Correct, false);
}
BENCHMARK(BM_RefEccCorrectClean);

void BM_RefEccCorrectOneBit(benchmark::State& state) {
    CheckChunk(state, reference::Correct, true);
}
BENCHMARK(BM_RefEccCorrectOneBit);

// An erased in-memory chip behind the window and the driver set up on it.
class DriverOnChip {
public:
    DriverOnChip() {
        platform::sim::SetDebugToStderr(false);
        platform::sim::InstallSimulatedNand(platform::sim::SimulatedNand::CreateInMemory());
        ready_ = FMD_Init(nullptr, nullptr, nullptr) != nullptr;
    }
    ~DriverOnChip() { platform::sim::RemoveSimulatedNand(); }
    DriverOnChip(const DriverOnChip&) = delete;
    DriverOnChip& operator=(const DriverOnChip&) = delete;
    bool Ready() const { return ready_; }
    platform::sim::SimulatedNand& Chip() { return *platform::sim::InstalledSimulatedNand(); }

private:
    bool ready_ = false;
};

// Bytes of page data a program and its read-back move: the page out and in.
constexpr int64_t kPageMoveBytes = 2 * kNandPageSize;

void BM_NandPageWriteAndReadBack(benchmark::State& state) {
    DriverOnChip driver;
    if (!driver.Ready()) {
        state.SkipWithError("no NAND window");
        return;
    }
    const auto page = RandomBytes(kNandPageSize);
    std::vector<uint8_t> back(kNandPageSize);
    uint32_t sector = 0;
    for (auto _ : state) {
        // A fresh block whenever the last one is full: pages are programmed once.
        if (sector % kNandPagesPerBlock == 0) {
            state.PauseTiming();
            if (!FMD_EraseBlock(sector / kNandPagesPerBlock)) {
                state.SkipWithError("erase failed");
                break;
            }
            state.ResumeTiming();
        }
        if (!FMD_WriteSector(sector, page.data(), nullptr, 1)) {
            state.SkipWithError("program failed");
            break;
        }
        if (FMD_ReadSector(sector, back.data(), nullptr, 1) != 1) {
            state.SkipWithError("read-back failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
        sector = (sector + 1) % (kNandPagesPerBlock * 16);
    }
    state.SetBytesProcessed(state.iterations() * kPageMoveBytes);
}
BENCHMARK(BM_NandPageWriteAndReadBack);

// The same bytes moved by memcpy: into a page-sized register and out again.
void BM_MemcpyPageWriteAndReadBack(benchmark::State& state) {
    const auto page = RandomBytes(kNandPageSize);
    std::vector<uint8_t> reg(kNandPageSize);
    std::vector<uint8_t> back(kNandPageSize);
    for (auto _ : state) {
        std::memcpy(reg.data(), page.data(), kNandPageSize);
        benchmark::ClobberMemory();
        std::memcpy(back.data(), reg.data(), kNandPageSize);
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageMoveBytes);
}
BENCHMARK(BM_MemcpyPageWriteAndReadBack);

// The test of one block before it takes data: three erases, two patterns
// programmed and read back over all its pages, and its status mark.
void BM_ValidateBlock(benchmark::State& state) {
    constexpr uint32_t kBlock = 40; // inside the OS image's first slot
    DriverOnChip driver;
    if (!driver.Ready()) {
        state.SkipWithError("no NAND window");
        return;
    }
    driver.Chip().ResetCounters();
    for (auto _ : state) {
        if (ValidateBlock(kBlock, kNandPagesPerBlock, kNandPageSize) != 1) {
            state.SkipWithError("the block failed its test");
            break;
        }
    }
    bench::ReportFlashCounters(state, driver.Chip().Counters());
}
BENCHMARK(BM_ValidateBlock)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
