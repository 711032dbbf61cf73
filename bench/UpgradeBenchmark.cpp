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

namespace fs = std::filesystem;

constexpr size_t kNkBytes = 0x1200000; // 18 MiB: the whole OS slot, 9216 pages
constexpr uint32_t kPageBytes = platform::sim::SimulatedNand::kDataSize;
constexpr uint32_t kNkPages = kNkBytes / kPageBytes;
constexpr uint32_t kFirstSlotPage = 2048;
constexpr uint32_t kImageStart = 0x80200000;
constexpr uint32_t kHeaderRecordAt = 0x1040;

// An NK image of a realistic mix, in 4 KiB pieces: 40% incompressible bytes
// (compressed resources), 35% text-like data (strings, tables), 25% runs of
// zeros (padding). The OS header the boot configuration reads is in place.
std::vector<uint8_t> MakeNkImage() {
    static const char* const kWords[] = {"Kernel", "Driver", "Registry", "\\Windows\\",
                                         ".dll",   "Device", "Shell",    "0x8000",
                                         "ERROR",  "FMD",    "NAND",     "\r\n"};
    std::vector<uint8_t> image;
    image.reserve(kNkBytes);
    uint32_t state = 20240611;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    while (image.size() < kNkBytes) {
        const uint32_t kind = next() % 20;
        const size_t end = std::min(image.size() + 4096, kNkBytes);
        if (kind < 8) {
            while (image.size() < end) {
                image.push_back(static_cast<uint8_t>(next() >> 24));
            }
        } else if (kind < 15) {
            while (image.size() < end) {
                for (const char* w = kWords[next() % 12]; *w != 0 && image.size() < end; ++w) {
                    image.push_back(static_cast<uint8_t>(*w));
                }
            }
        } else {
            image.resize(end, 0);
        }
    }
    const auto put32 = [&image](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(72, kHeaderRecordAt);
    put32(kHeaderRecordAt + 8, kImageStart);
    put32(kHeaderRecordAt + 12, static_cast<uint32_t>(kNkBytes));
    return image;
}

// The device folder with the package on its SD card; removed at the end.
struct Device {
    fs::path root;
    std::vector<uint8_t> image = MakeNkImage();
    std::vector<uint8_t> package;
    PackageHeader header{};

    Device() {
        root = fs::temp_directory_path() / ("qx-upgrade-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "fs" / "SD Card");
        fs::create_directories(root / "fs" / "NAND Flash");
        platform::sim::SetDeviceRoot(root);
        fwpack::PackageInput input;
        input.osImages["NK.NB0"] = image;
        package = fwpack::BuildPackage(input);
        std::ofstream(root / "fs" / "SD Card" / "VTQX40FWDATA.FWD", std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
        std::memcpy(header.bytes, package.data(), PackageHeader::kSize);
    }
    ~Device() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
};

// The controller as the steps see it: texts; the header check gives the rest.
class BenchContext : public UpgradeContext {
public:
    BenchContext() {
        for (auto& text : messageText) {
            text = std::make_unique<char16_t[]>(MESSAGE_TEXT_CHARS);
        }
    }
    void ReportProgress(int32_t, bool) override {}
    void ShowMessageBox(const char16_t*, const char16_t*, int32_t) override { failed = true; }
    bool failed = false;
};

// A fresh erased chip with all of its memory made up front, so that the chip's
// own storage is not counted as the upgrade's heap.
void InstallFreshChip() {
    using platform::sim::SimulatedNand;
    platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory());
    SimulatedNand& chip = *platform::sim::InstalledSimulatedNand();
    for (uint32_t block = 0; block < SimulatedNand::kBlocks; ++block) {
        benchmark::DoNotOptimize(chip.Page(block * SimulatedNand::kPagesPerBlock));
    }
    chip.SetPowerCutHandler([] {});
}

bool ImageInFirstSlot(const std::vector<uint8_t>& image) {
    const auto& chip = *platform::sim::InstalledSimulatedNand();
    for (uint32_t page : {0u, kNkPages / 2, kNkPages - 1}) {
        if (std::memcmp(chip.Page(kFirstSlotPage + page), image.data() + size_t{page} * kPageBytes,
                        kPageBytes) != 0) {
            return false;
        }
    }
    return true;
}

void BM_OsUpgrade18MiB(benchmark::State& state) {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1000.0);
    const Device device;
    platform::sim::NandCounters total;
    int64_t peakHeap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        InstallFreshChip();
        const uint32_t heapBase = g_heapInUse.load();
        g_heapPeak.store(heapBase);
        BenchContext context;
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
        const bool sound = result == 1 && !context.failed && ImageInFirstSlot(device.image);
        platform::sim::RemoveSimulatedNand();
        state.ResumeTiming();
        if (!sound) {
            state.SkipWithError("the upgrade failed or left other data in the slot");
            break;
        }
    }
    bench::ReportFlashCounters(state, total);
    state.counters["image_pages"] = kNkPages;
    state.counters["image_bytes"] = static_cast<double>(kNkBytes);
    state.counters["archive_bytes"] = static_cast<double>(device.header.FlashArchiveSize());
    state.counters["peak_heap_bytes"] = static_cast<double>(peakHeap);
}
BENCHMARK(BM_OsUpgrade18MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
