// Progress within one segment of the progress bar.
#pragma once

#include <cstdint>

// S + (E - S) * done / total, truncated toward zero; E when total is 0.
int32_t SegmentPercent(int32_t start, int32_t end, uint64_t done, uint64_t total);
