// What the flash steps (region programming, block 0, slot records) see of the
// controller that runs them: the progress segment, the flash programming
// counters, and how they report progress and failure. The package layer's
// UpgradeContext extends it; tests fake it.
#pragma once

#include <cstdint>

// The parts of flash programming; each is told to the context as it begins
// (Done when programming has ended, whatever its result). After the OS image the
// records are prepared, block 0 gets the boot configuration, and the records
// are completed: Records is told before and after BootConfig.
enum class FlashStep {
    BootPage,
    BootLoader,
    BootLogo,
    EmergencyLogo,
    OsImage,
    BootConfig,
    Records,
    Done
};

class FlashContext {
public:
    virtual ~FlashContext() = default;

    // Sends a changed percentage to the screen (isNew), or redraws the last one.
    virtual void ReportProgress(int32_t percent, bool isNew) = 0;
    // Shows the failure of a flash step: the title Error, the question whether to
    // try the upgrade again (UpgradeFailRetry), the OK and No buttons.
    virtual void ShowFailure() = 0;
    // Moves the progress segment on before each flash image: the new start is the
    // old end, the new end depends on the images still to program.
    virtual void SetProgressRange(uint32_t remainingTargets) = 0;
    // A part of flash programming begins (for whoever traces the run).
    virtual void FlashStepStarted(FlashStep /*step*/) {}

    int32_t progressStart = 0;
    int32_t progressEnd = 0;

    // Flash programming state (NAND geometry and region counters).
    uint32_t BytesPerPage = 0;
    uint32_t BytesPerBlock = 0;
    uint32_t PagesPerBlock = 0;
    uint32_t CurrentPage = 0;
    uint32_t RegionPageCount = 0;
    uint32_t PagesWritten = 0;
};
