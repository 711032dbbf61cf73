// Speed of the NAND code: the chunk code, the check of a clean chunk, and a page
// program and read-back through the driver on the simulated chip in memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nand/Fmd.h"
#include "nand/NandEcc.h"
#include "platform/Debug.h"
#include "platform/host/SimulatedNand.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t size) {
    std::mt19937 rng(1);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// Codes of consecutive 512-byte chunks of a buffer that stays in cache.
void BM_NandEccCompute(benchmark::State& state) {
    constexpr size_t kChunks = 64;
    const auto data = RandomBytes(kChunks * kNandEccChunkSize);
    uint8_t code[3];
    for (auto _ : state) {
        for (size_t i = 0; i < kChunks; ++i) {
            NandEcc_Compute(code, data.data() + i * kNandEccChunkSize);
            benchmark::DoNotOptimize(code);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunks * kNandEccChunkSize);
}
BENCHMARK(BM_NandEccCompute);

void BM_NandEccComputeMisaligned(benchmark::State& state) {
    const auto data = RandomBytes(kNandEccChunkSize + 1);
    uint8_t code[3];
    for (auto _ : state) {
        NandEcc_Compute(code, data.data() + 1);
        benchmark::DoNotOptimize(code);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kNandEccChunkSize);
}
BENCHMARK(BM_NandEccComputeMisaligned);

void BM_NandEccCorrectClean(benchmark::State& state) {
    auto data = RandomBytes(kNandEccChunkSize);
    uint8_t code[3];
    NandEcc_Compute(code, data.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(NandEcc_Correct(code, code, data.data(), nullptr, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kNandEccChunkSize);
}
BENCHMARK(BM_NandEccCorrectClean);

void BM_NandPageWriteAndReadBack(benchmark::State& state) {
    platform::SetDebugToStderr(false);
    platform::host::InstallSimulatedNand(platform::host::SimulatedNand::CreateInMemory());
    if (FMD_Init(nullptr, nullptr, nullptr) == nullptr) {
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
            FMD_EraseBlock(sector / kNandPagesPerBlock);
            state.ResumeTiming();
        }
        FMD_WriteSector(sector, page.data(), nullptr, 1);
        if (FMD_ReadSector(sector, back.data(), nullptr, 1) != 1) {
            state.SkipWithError("read-back failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
        sector = (sector + 1) % (kNandPagesPerBlock * 16);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kNandPageSize);
    platform::host::RemoveSimulatedNand();
}
BENCHMARK(BM_NandPageWriteAndReadBack);

} // namespace

BENCHMARK_MAIN();
