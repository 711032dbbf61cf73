// A firmware package over arbitrary bytes through the tools' readers of
// package files: fwpack's inspection (header, both archives, every entry
// extracted as the device does, the verdict and its report) and nandtool's
// extraction of the OS images from a package file.
#include <cstdint>
#include <span>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tools/fwpack/lib/PackageInspector.h"
#include "tools/nandtool/PackageImages.h"

namespace {

constexpr char kPackageFile[] = "VTQX40FWDATA.FWD";

qxfuzz::FuzzDevice& Device() {
    static qxfuzz::FuzzDevice device;
    return device;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    Device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const fwpack::PackageReport report = fwpack::InspectPackage(bytes);
    QXFUZZ_CHECK(!fwpack::FormatReport(report).empty());

    Device().Write(kPackageFile, bytes);
    const auto read = nandtool::ReadPackageImages(Device().Fs() / kPackageFile);
    if (read) {
        for (const auto& [target, image] : read.Value().images) {
            QXFUZZ_CHECK((read.Value().targets & target) == target);
        }
    } else {
        QXFUZZ_CHECK(!read.ErrorMessage().empty());
    }
    return 0;
}
