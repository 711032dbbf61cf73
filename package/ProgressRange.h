// How the progress bar is divided between the flash images and the application.
#pragma once

#include <cstdint>

// The end of the next progress segment for `remainingTargets` images still to
// program, or `currentEnd` when the table has no entry (an empty segment). The
// last image gets the largest share.
int32_t ProgressRangeEnd(uint32_t updateKind, uint32_t remainingTargets, int32_t currentEnd);

// The end of the first progress segment (the OS staging, or nothing when there
// is no OS part): 40 for OS images only, 20 for OS images and application files,
// 0 otherwise.
int32_t FirstProgressEnd(uint32_t updateKind);
