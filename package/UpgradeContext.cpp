#include "package/UpgradeContext.h"

#include <bit>

int32_t ProgressRangeEnd(uint32_t updateKind, uint32_t remainingTargets, int32_t currentEnd) {
    // Index: images still to program (1..5). The last image gets the largest share.
    static constexpr int32_t kOsOnly[] = {0, 100, 65, 60, 55, 50};
    static constexpr int32_t kOsAndApp[] = {0, 80, 45, 40, 35, 30};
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

int32_t SegmentPercent(int32_t start, int32_t end, uint64_t done, uint64_t total) {
    if (total == 0) {
        return end;
    }
    const int64_t span = static_cast<int64_t>(end) - start;
    return static_cast<int32_t>(start + span * static_cast<int64_t>(done) /
                                            static_cast<int64_t>(total));
}
