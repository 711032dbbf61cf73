// The host's cost of installing a large application tree: every entry of the
// package goes into one folder below \NAND Flash, and the cost per entry must
// stay the same as the folder fills (the host's kept folder listings follow
// each new file instead of listing the folder again). The application step
// runs in process with the platform clock running fast, so that the device's
// pause between entries does not count; reported: process CPU time and wall
// time per installation and per entry.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/Workloads.h"
#include "package/UpgradeSteps.h"
#include "platform/FileSystem.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "tools/common/DeviceFolder.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace {

namespace fs = std::filesystem;

std::string FileName(uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%05u.dat", static_cast<unsigned>(i));
    return name;
}

// A package of `count` small files in the application folder "many" (no folder
// entry, so that `count` is the archive's number of entries).
std::vector<uint8_t> ManyFilesPackage(uint32_t count) {
    fwpack::PackageInput input;
    for (uint32_t i = 0; i < count; ++i) {
        input.appFiles["many/" + FileName(i)] = std::vector<uint8_t>(64, static_cast<uint8_t>(i));
    }
    return fwpack::BuildPackage(input);
}

void InstallOneFolder(benchmark::State& state, uint32_t count) {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1e6);
    const tools::DeviceFolder device("qx-install-bench");
    {
        const std::vector<uint8_t> package = ManyFilesPackage(count);
        std::ofstream(device.Root() / "fs" / "SD Card" / "VTQX40FWDATA.FWD", std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
    }
    const fs::path installed = device.Root() / "fs" / "NAND Flash" / "many";
    for (auto _ : state) {
        bench::StepContext context;
        const bool sound =
            CheckPackageHeader(context) == 1 && RunUpgradeSteps(context) == 1 && !context.Failed();

        state.PauseTiming();
        const bool complete = sound && fs::exists(installed / FileName(0)) &&
                              fs::exists(installed / FileName(count - 1));
        fs::remove_all(installed);
        // The kept listings take in the removal here, outside the timing.
        platform::GetFileAttributes(u"\\NAND Flash\\many");
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the installation failed or left files out");
            break;
        }
    }
    state.counters["entries"] = count;
}

// The two sizes: a large tree, and the most entries a plain zip archive holds.
const bool kRegistered = [] {
    for (const uint32_t count : {10000u, 65535u}) {
        benchmark::RegisterBenchmark(("BM_InstallOneFolder" + std::to_string(count)).c_str(),
                                     InstallOneFolder, count)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->MeasureProcessCPUTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
