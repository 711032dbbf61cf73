// The chip's counters of a benchmark, with the device flash time they stand
// for (bench/common/FlashTime.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/common/FlashTime.h"
#include "platform/sim/SimulatedNand.h"

namespace bench {

// The chip's counters as averages per iteration, and the flash time they stand for.
inline void ReportFlashCounters(benchmark::State& state, const platform::sim::NandCounters& total) {
    using benchmark::Counter;
    const auto average = [](uint64_t value) {
        return Counter(static_cast<double>(value), Counter::kAvgIterations);
    };
    state.counters["page_reads"] = average(total.pageReads);
    state.counters["page_programs"] = average(total.pagePrograms);
    state.counters["block_erases"] = average(total.blockErases);
    state.counters["bus_bytes"] = average(total.bytesRead + total.bytesWritten);
    state.counters["flash_seconds"] = Counter(FlashSeconds(total), Counter::kAvgIterations);
}

} // namespace bench
