// What the update steps (OS staging, application installation, and through
// FlashContext the flash programming) see of the controller that runs them: the
// package header, the texts, the progress segment, the flash programming
// counters, and the ways they talk to the screen. The controller implements it;
// tests fake it.
#pragma once

#include <cstdint>

#include "flash/FlashContext.h"
#include "package/PackageHeader.h"
#include "package/PackageTrust.h"
#include "ui/MessageText.h"

class UpgradeContext : public FlashContext {
public:
    // Shows the message panel; failures pass withButtons = 1.
    virtual void ShowMessageBox(const char16_t* title, const char16_t* text,
                                int32_t withButtons) = 0;

    // Moves the progress segment on (see ProgressRangeEnd).
    void SetProgressRange(uint32_t remainingTargets) override;

    // Shows a failure with the title Error and the given text, buttons on.
    void ShowFailure(MessageText text);
    // The flash steps' failure: UpgradeFailRetry.
    void ShowFailure() override;

    PackageHeader header{};
    uint32_t updateKind = 0;
    // What the header check established about the package's signature.
    PackageTrust trust;
    MessageTextTable messageText;
};
