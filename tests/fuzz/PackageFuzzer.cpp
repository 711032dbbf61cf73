// A firmware package over arbitrary bytes, written as the package file of a
// simulated device, run through the controller's own header check and the
// worker's own steps: the OS step (archive load and staging; no flash is
// installed, so programming stops at once) and the application step (archive
// load and installation below "\NAND Flash") as the header's UpdateKind asks.
// The tools' readers of package files have their own target
// (PackageToolsFuzzer), so that each target's rate and coverage are its own.
#include <cstdint>
#include <string>
#include <string_view>

#include "package/PackageHeader.h"
#include "package/UpgradeSteps.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/common/RecordingContext.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPackageFile[] = "SD Card/VTQX40FWDATA.FWD";

qxfuzz::FuzzDevice& Device() {
    static qxfuzz::FuzzDevice device;
    return device;
}

// The controller as the update steps see it (the recording stand-in): progress
// kept inside its segment, every panel shown with a title and a text.
class FuzzContext : public tools::RecordingContext {
public:
    void ReportProgress(int32_t percent, bool) override {
        QXFUZZ_CHECK(percent >= 0 && percent <= 100);
    }
    void ShowMessageBox(const char16_t* title, const char16_t* text, int32_t withButtons) override {
        QXFUZZ_CHECK(title != nullptr && text != nullptr);
        RecordingContext::ShowMessageBox(title, text, withButtons);
    }
    size_t Failures() const { return panels.size(); }
};

// Checks each step's outcome as it ends: without a flash chip the OS step can
// never succeed, and a failure is shown while a success is not.
class StepChecks final : public UpgradeStepObserver {
public:
    explicit StepChecks(const FuzzContext& context) : context_(context) {}
    void StepStarted(UpgradeStep) override { failuresBefore_ = context_.Failures(); }
    void StepFinished(UpgradeStep step, int32_t result) override {
        QXFUZZ_CHECK(result == 0 || result == 1);
        QXFUZZ_CHECK(step != UpgradeStep::Os || result == 0);
        QXFUZZ_CHECK(context_.Failures() == failuresBefore_ + (result == 0 ? 1 : 0));
    }

private:
    const FuzzContext& context_;
    size_t failuresBefore_ = 0;
};

// The controller's header check, then the worker's steps as the header asks;
// false when the header check refused the file.
bool RunSteps() {
    FuzzContext context;
    if (CheckPackageHeader(context) == 0) {
        return false;
    }
    QXFUZZ_CHECK(context.header.OsVersion().size() <= PackageHeader::kOsVersionUnits);
    StepChecks checks(context);
    static_cast<void>(RunUpgradeSteps(context, &checks)); // any result; the checks judge
    return true;
}

// Nothing an archive holds lands anywhere but below "\NAND Flash".
void CheckNothingOutsideNandFlash() {
    const fs::path root = Device().Fs();
    QXFUZZ_CHECK(qxfuzz::FuzzDevice::ForEachName(root, [](std::string_view name) {
        QXFUZZ_CHECK(name == "SD Card" || name == "NAND Flash");
    }));
    QXFUZZ_CHECK(qxfuzz::FuzzDevice::ForEachName(
        root / "SD Card", [](std::string_view name) { QXFUZZ_CHECK(name == "VTQX40FWDATA.FWD"); }));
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
    if (RunSteps()) {
        CheckNothingOutsideNandFlash();
    }
    return 0;
}
