/*
 * Moves the progress segment along and routes failure texts to the message box.
 */
#include "package/UpgradeContext.h"

#include "package/ProgressRange.h"

void UpgradeContext::SetProgressRange(uint32_t remainingTargets) {
    // Must precede the next line, which overwrites progressEnd; segments then join without a gap.
    progressStart = progressEnd;
    progressEnd = ProgressRangeEnd(updateKind, remainingTargets, progressEnd);
}

void UpgradeContext::ShowFailure(MessageText text) {
    ShowMessageBox(messageText[MessageText::Error].get(), messageText[text].get(), 1);
}

void UpgradeContext::ShowFailure() {
    ShowFailure(MessageText::UpgradeFailRetry);
}
