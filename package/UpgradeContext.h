// What the update steps (OS staging, application installation, flash
// programming) see of the controller that runs them: the package header, the
// texts, the progress segment, the flash programming counters, and the three
// ways they talk to the screen. The controller implements it; tests fake it.
#pragma once

#include <bit>
#include <cstdint>

#include "package/MessageText.h"
#include "package/PackageHeader.h"

class UpgradeContext {
public:
    virtual ~UpgradeContext() = default;

    // Sends a changed percentage to the screen (isNew), or redraws the last one.
    virtual void ReportProgress(int32_t percent, bool isNew) = 0;
    // Shows the message panel; failures pass withButtons = 1.
    virtual void ShowMessageBox(const char16_t* title, const char16_t* text,
                                int32_t withButtons) = 0;
    // Moves the progress segment on before each flash image (see ProgressRangeEnd).
    void SetProgressRange(uint32_t remainingTargets);

    // Shows a failure with the title Error and the given text, buttons on.
    void ShowFailure(MessageText text) {
        ShowMessageBox(messageText[Error].get(), messageText[text].get(), 1);
    }

    PackageHeader header{};
    uint32_t updateKind = 0;
    MessageTextTable messageText;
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

// The end of the next progress segment for `remainingTargets` images still to
// program, or `currentEnd` when the table has no entry (an empty segment). The
// last image gets the largest share.
inline int32_t ProgressRangeEnd(uint32_t updateKind, uint32_t remainingTargets,
                                int32_t currentEnd) {
    constexpr int32_t kOsOnly[] = {0, 100, 65, 60, 55, 50}; // by images still to program
    constexpr int32_t kOsAndApp[] = {0, 80, 45, 40, 35, 30};
    const int n = std::popcount(remainingTargets & 0xFFu);
    if (n < 1 || n > 5) {
        return currentEnd;
    }
    if (updateKind == kUpdateKindOs) {
        return kOsOnly[n];
    }
    if (updateKind == (kUpdateKindOs | kUpdateKindApplication)) {
        return kOsAndApp[n];
    }
    return currentEnd;
}

inline void UpgradeContext::SetProgressRange(uint32_t remainingTargets) {
    progressStart = progressEnd;
    progressEnd = ProgressRangeEnd(updateKind, remainingTargets, progressEnd);
}

// S + (E - S) * done / total, truncated toward zero; E when total is 0.
inline int32_t SegmentPercent(int32_t start, int32_t end, uint64_t done, uint64_t total) {
    if (total == 0) {
        return end;
    }
    const int64_t span = static_cast<int64_t>(end) - start;
    return static_cast<int32_t>(start +
                                span * static_cast<int64_t>(done) / static_cast<int64_t>(total));
}

// Copies the characters of `source` with 'a'..'z' turned into 'A'..'Z' and every
// other code unit unchanged. Writes no terminator: `destination` must be a
// zero-filled buffer longer than `source`. Returns 1.
inline int32_t ToUpperAscii(const char16_t* source, char16_t* destination) {
    for (; *source != 0; ++source, ++destination) {
        const char16_t c = *source;
        *destination = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    }
    return 1;
}
