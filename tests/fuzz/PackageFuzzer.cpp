// A firmware package over arbitrary bytes, written as the package file of a
// simulated device: the header read and checked as the controller reads it, then
// the OS step (archive load and staging; no flash is installed, so programming
// stops at once) and the application step (archive load and installation below
// "\NAND Flash") as the header's UpdateKind asks. The tools' readers of the same
// file (fwpack's inspection, nandtool's image extraction) read it as well.
#include <cstdint>
#include <span>
#include <string>

#include "archive/CCeFile.h"
#include "package/ApplicationUpdate.h"
#include "package/OsImageUpdate.h"
#include "package/PackageHeader.h"
#include "package/UpgradeContext.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/fwpack/lib/PackageInspector.h"
#include "tools/nandtool/PackageImages.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPackageFile[] = "SD Card/VTQX40FWDATA.FWD";

qxfuzz::FuzzDevice& Device() {
    static qxfuzz::FuzzDevice device;
    return device;
}

// The controller as the update steps see it: progress kept inside its segment,
// failures counted.
class FuzzContext : public UpgradeContext {
public:
    FuzzContext() {
        for (auto& text : messageText) {
            text = std::make_unique<char16_t[]>(MESSAGE_TEXT_CHARS);
            text[0] = u'x';
        }
    }
    void ReportProgress(int32_t percent, bool) override {
        QXFUZZ_CHECK(percent >= 0 && percent <= 100);
    }
    void ShowMessageBox(const char16_t* title, const char16_t* text, int32_t) override {
        QXFUZZ_CHECK(title != nullptr && text != nullptr);
        ++failures;
    }
    int failures = 0;
};

// The controller's header check: 78 bytes, the magic, the presence rule.
bool ReadHeader(PackageHeader& header) {
    CCeFile file;
    if (file.Open(kPackagePath, u"rb") == 0) {
        return false;
    }
    PackageHeader read{};
    const int32_t count = file.Read(read.bytes, 1, PackageHeader::kSize);
    file.Close();
    if (count != static_cast<int32_t>(PackageHeader::kSize) || !read.MagicValid()) {
        return false;
    }
    header = read;
    QXFUZZ_CHECK(header.OsVersion().size() <= PackageHeader::kOsVersionUnits);
    return true;
}

void RunSteps(const PackageHeader& header) {
    FuzzContext context;
    context.header = header;
    context.updateKind = ComputeUpdateKind(header);
    if (context.updateKind & kUpdateKindOs) {
        const int failuresBefore = context.failures;
        // Without a flash chip the OS step can never succeed.
        QXFUZZ_CHECK(UpdateOsImages(context) == 0);
        QXFUZZ_CHECK(context.failures == failuresBefore + 1);
    }
    if (context.updateKind & kUpdateKindApplication) {
        const int failuresBefore = context.failures;
        const int32_t result = UpdateApplication(context);
        QXFUZZ_CHECK(result == 0 || result == 1);
        // A failure is shown, a success is not.
        QXFUZZ_CHECK(context.failures == failuresBefore + (result == 0 ? 1 : 0));
    }
}

// Nothing an archive holds lands anywhere but below "\NAND Flash".
void CheckNothingOutsideNandFlash() {
    const fs::path root = Device().Fs();
    for (const auto& item : fs::directory_iterator(root)) {
        const std::string name = item.path().filename().string();
        QXFUZZ_CHECK(name == "SD Card" || name == "NAND Flash");
    }
    for (const auto& item : fs::directory_iterator(root / "SD Card")) {
        QXFUZZ_CHECK(item.path().filename() == "VTQX40FWDATA.FWD");
    }
}

void RunToolReaders(std::span<const uint8_t> bytes) {
    const fwpack::PackageReport report = fwpack::InspectPackage(bytes);
    QXFUZZ_CHECK(!fwpack::FormatReport(report).empty());
    nandtool::PackageImages images;
    std::string error;
    if (nandtool::ReadPackageImages(Device().Fs() / kPackageFile, images, error)) {
        for (const auto& [target, bytes] : images.images) {
            QXFUZZ_CHECK((images.targets & target) == target);
        }
    } else {
        QXFUZZ_CHECK(!error.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    Device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::FuzzDevice& device = Device();
    device.Empty("NAND Flash");
    device.Write(kPackageFile, {data, size});
    PackageHeader header;
    if (ReadHeader(header)) {
        RunSteps(header);
        CheckNothingOutsideNandFlash();
    }
    RunToolReaders({data, size});
    return 0;
}
