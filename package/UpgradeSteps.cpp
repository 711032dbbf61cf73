#include "package/UpgradeSteps.h"

#include <string>

#include "archive/CCeFile.h"
#include "flash/UpgraderFiles.h"
#include "package/ApplicationJournal.h"
#include "package/ApplicationUpdate.h"
#include "package/OsImageUpdate.h"
#include "package/PackageHeader.h"
#include "package/PackageTrust.h"
#include "package/ProgressRange.h"
#include "package/UpgradeContext.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"

namespace {

// The observer may be null; otherwise it gets StepFinished for a failed step too, after the step
// has returned.
int32_t RunStep(UpgradeContext& context, UpgradeStep step, UpgradeStepObserver* observer) {
    if (observer != nullptr) {
        observer->StepStarted(step);
    }
    int32_t result = 0;
    if (step == UpgradeStep::Os) {
        result = UpdateOsImages(context);
        platform::DebugPrintf(u"Thread Func OS Update: %d\r\n", result);
    } else {
        result = UpdateApplication(context);
        platform::DebugPrintf(u"Thread Func App Update: %d\r\n", result);
    }
    if (observer != nullptr) {
        observer->StepFinished(step, result);
    }
    return result;
}

int32_t RunSteps(UpgradeContext& context, UpgradeStepObserver* observer) {
    const bool os = (context.updateKind & kUpdateKindOs) != 0;
    const bool application = (context.updateKind & kUpdateKindApplication) != 0;
    if (!os && !application) {
        return 0;
    }
    // A device with keys checks the application archive before anything is
    // written, so that a bad one never leaves a new OS with the old application.
    if (!CheckApplicationArchiveAhead(context)) {
        return 0;
    }
    if (os && RunStep(context, UpgradeStep::Os, observer) == 0) {
        // The application must not go with an OS that was not installed: "No"
        // on the failure panel reboots into the old OS.
        if (application) {
            platform::DebugPrintf(u"Application step left out: the OS step failed\r\n");
        }
        return 0;
    }
    if (application && RunStep(context, UpgradeStep::Application, observer) == 0) {
        return 0;
    }
    // Only now: the stored security version and a new keys file.
    return CommitPackageTrust(context) ? 1 : 0;
}

} // namespace

const char* UpgradeStepName(UpgradeStep step) {
    return step == UpgradeStep::Os ? "os" : "application";
}

int32_t CheckPackageHeader(UpgradeContext& context) {
    CCeFile file;
    if (file.Open(kPackagePath, u"rb") == 0) {
        context.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    // A file shorter than the header is not a package: an earlier header's bytes
    // must never mix into this one.
    PackageHeader read{};
    const int32_t count = file.Read(read.bytes, 1, PackageHeader::kSize);
    file.Close();
    if (count != static_cast<int32_t>(PackageHeader::kSize) || !read.MagicValid()) {
        context.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    if (!CheckPackageTrust(context, read)) {
        return 0;
    }
    context.header = read;
    context.ReportProgress(0, true);
    platform::DebugPrintf(u"Flash Size : %d\r\n", static_cast<int32_t>(read.FlashArchiveSize()));
    platform::DebugPrintf(u"Application Size : %d\r\n",
                          static_cast<int32_t>(read.AppArchiveSize()));
    const std::u16string version = read.OsVersion(); // at most 10 units
    platform::DebugPrintf(u"OS Version : %s\r\n", version.c_str());
    context.updateKind = ComputeUpdateKind(read);
    context.progressStart = 0;
    context.progressEnd = FirstProgressEnd(context.updateKind);
    return 1;
}

int32_t RunUpgradeSteps(UpgradeContext& context, UpgradeStepObserver* observer) {
    // What a cut left of an installation is put right before anything else
    // takes room in the flash file system.
    RecoverInstallation();
    const int32_t result = RunSteps(context, observer);
    // Empty unless a step kept a file there for the next run (the copy of
    // block 0 while block 0 is incomplete).
    platform::RemoveDirectory(kUpgraderFolder);
    return result;
}
