// Where tests touch the screen, taken from the screen layout and the device's
// gesture settings rather than typed as numbers.
#pragma once

#include <cstdint>

#include "platform/Settings.h"
#include "platform/Types.h"
#include "ui/ScreenLayout.h"

namespace qxtest {

struct TapPoint {
    int32_t x;
    int32_t y;
};

constexpr TapPoint CenterOf(const platform::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline constexpr TapPoint kOkTap = CenterOf(rcOkButton);
inline constexpr TapPoint kNoTap = CenterOf(rcNoButton);
// A place on the background that is no button.
inline constexpr TapPoint kBackgroundTap = {rcMessagePanel.left / 2, rcMessagePanel.top / 2};

// The centre of region 0, 1 or 2 of the service gesture, as the device is set.
inline TapPoint ServiceTap(int region) {
    return CenterOf(platform::GetServiceGestureSettings().regions[region]);
}

} // namespace qxtest
