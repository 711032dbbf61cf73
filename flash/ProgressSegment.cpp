/*
 * Scales a step's progress into its share of the bar.
 */
#include "flash/ProgressSegment.h"

int32_t SegmentPercent(int32_t start, int32_t end, uint64_t done, uint64_t total) {
    if (total == 0) {
        return end;
    }
    const int64_t span = static_cast<int64_t>(end) - start;
    // Multiplying first keeps the fraction: 10 to 30 at 1 of 4 gives 15.
    return static_cast<int32_t>(start +
                                span * static_cast<int64_t>(done) / static_cast<int64_t>(total));
}
