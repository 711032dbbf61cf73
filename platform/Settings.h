// Device settings the system reads from the platform.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

// The hidden service gesture: a release in region 1 counts; in region 2 it
// counts once the count exceeds threshold 1; in region 3 it completes the
// gesture once the count exceeds threshold 2. Any other release starts over.
struct ServiceGestureSettings {
    Rect regions[3];
    int32_t threshold1 = 0;
    int32_t threshold2 = 0;
};

ServiceGestureSettings GetServiceGestureSettings();

} // namespace platform
