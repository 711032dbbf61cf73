/*
 * Looks up where a progress segment ends, from the update kind and the number of images left.
 */
#include "package/ProgressRange.h"

#include <bit>

#include "package/PackageHeader.h"

int32_t ProgressRangeEnd(uint32_t updateKind, uint32_t remainingTargets, int32_t currentEnd) {
    constexpr int32_t kOsOnly[] = {0, 100, 65, 60, 55, 50}; // by images still to program
    constexpr int32_t kOsAndApp[] = {0, 80, 45, 40, 35, 30};
    // Only the number of set bits counts, not which: for OS only, masks with three, two and one
    // bits give 60, 65 and 100.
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

int32_t FirstProgressEnd(uint32_t updateKind) {
    if (updateKind == kUpdateKindOs) {
        return 40;
    }
    if (updateKind == (kUpdateKindOs | kUpdateKindApplication)) {
        return 20;
    }
    return 0;
}
