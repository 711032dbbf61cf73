// Shared by the OS update and upgrade step tests: a fake controller for the
// package layer's steps that records the panels they show and the progress they
// report, over the flash tests' chip and device fixture.
#pragma once

#include <cstdint>
#include <functional>

#include "package/PackageHeader.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/RecordingContext.h"

namespace qxtest {

// Records the panels (as "Error / UpgradeFailRetry") and the progress with its
// segments; the segments are the controller's own (UpgradeContext).
class FakeContext final : public RecordingContext, public ProgressLog {
public:
    explicit FakeContext(uint32_t kind = kUpdateKindOs) { updateKind = kind; }

    void ReportProgress(int32_t percent, bool isNew) override {
        Record(percent, isNew, progressStart, progressEnd);
        if (onProgress) {
            onProgress(*this);
        }
    }
    void FlashStepStarted(FlashStep step) override {
        if (onFlashStep) {
            onFlashStep(step);
        }
    }

    // Called after every progress report: lets a test change the chip mid-run.
    std::function<void(FakeContext&)> onProgress;
    // Called as each part of flash programming begins.
    std::function<void(FlashStep)> onFlashStep;
};

inline const Panel kRetryPanel = FailurePanel(MessageText::UpgradeFailRetry);
inline const Panel kFileNotExistPanel = FailurePanel(MessageText::UpgradeFileNotExist);

} // namespace qxtest
