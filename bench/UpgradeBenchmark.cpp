// A whole OS upgrade in process: an 18 MiB NK image in a package on the SD
// card of a device folder, staged and programmed into a fresh in-memory chip
// (every block tested, every page read back), with the platform clock running
// fast so that no sleep counts. Reported: host CPU and wall time, the chip's
// operation counters and the time the device's flash would take for them, and
// the peak heap of the upgrade beside the size of the archive it holds.
//
// The program counts every heap allocation (malloc and everything built on it)
// to find the peak; that is why it replaces the allocator's entry points.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/FlashTiming.h"
#include "bench/common/Workloads.h"
#include "package/PackageHeader.h"
#include "package/UpgradeContext.h"
#include "package/UpgradeSteps.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tools/fwpack/lib/PackageBuilder.h"

// --- Heap accounting ------------------------------------------------------------

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

// Bytes in use now and the most seen since the last reset; process-wide
// because every allocation in the process passes through them. 32 bits: the
// device has no 64-bit atomic operations, and the benchmark's heap stays far
// below 4 GiB.
std::atomic<uint32_t> g_heapInUse{0};
std::atomic<uint32_t> g_heapPeak{0};

namespace {

void Allocated(void* p) {
    if (p == nullptr) {
        return;
    }
    const auto size = static_cast<uint32_t>(malloc_usable_size(p));
    const uint32_t now = g_heapInUse.fetch_add(size) + size;
    uint32_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void Released(void* p) {
    if (p != nullptr) {
        g_heapInUse.fetch_sub(static_cast<uint32_t>(malloc_usable_size(p)));
    }
}

} // namespace

extern "C" {
void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    Allocated(p);
    return p;
}
void free(void* p) {
    Released(p);
    __libc_free(p);
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    Allocated(p);
    return p;
}
void* realloc(void* old, size_t size) {
    Released(old);
    void* p = __libc_realloc(old, size);
    // A failed resize keeps the old block.
    Allocated(p != nullptr || size == 0 ? p : old);
    return p;
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    Allocated(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}

namespace {

void BM_OsUpgrade18MiB(benchmark::State& state) {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1000.0);
    const bench::UpgradeDevice device;
    platform::sim::NandCounters total;
    int64_t peakHeap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::InstallFreshChip();
        const uint32_t heapBase = g_heapInUse.load();
        g_heapPeak.store(heapBase);
        bench::StepContext context;
        state.ResumeTiming();

        // The controller's header check and the worker's steps, as a run does them.
        const int32_t result = CheckPackageHeader(context) == 1 ? RunUpgradeSteps(context) : 0;

        state.PauseTiming();
        peakHeap = std::max(peakHeap, int64_t{g_heapPeak.load() - heapBase});
        const auto& counters = platform::sim::InstalledSimulatedNand()->Counters();
        total.pageReads += counters.pageReads;
        total.pagePrograms += counters.pagePrograms;
        total.blockErases += counters.blockErases;
        total.bytesRead += counters.bytesRead;
        total.bytesWritten += counters.bytesWritten;
        const bool sound =
            result == 1 && !context.Failed() && bench::ImageInFirstSlot(device.image);
        platform::sim::RemoveSimulatedNand();
        state.ResumeTiming();
        if (!sound) {
            state.SkipWithError("the upgrade failed or left other data in the slot");
            break;
        }
    }
    bench::ReportFlashCounters(state, total);
    state.counters["image_pages"] = bench::kNkPages;
    state.counters["image_bytes"] = static_cast<double>(bench::kNkBytes);
    state.counters["archive_bytes"] = static_cast<double>(device.header.FlashArchiveSize());
    state.counters["peak_heap_bytes"] = static_cast<double>(peakHeap);
}
BENCHMARK(BM_OsUpgrade18MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
