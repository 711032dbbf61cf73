// Pointer input from a display or a script, posted to the topmost visible
// window as the dialog's pointer messages: the position in the low and high
// halves of lParam, the left button held while it is down or moving.
#include <algorithm>

#include "platform/Window.h"
#include "platform/sim/DeviceRun.h"

namespace platform::sim {

void PostPointerEvent(PointerEvent event, int32_t x, int32_t y) {
    const WindowHandle window = TopmostVisibleWindow();
    if (window == nullptr) {
        return;
    }
    x = std::clamp(x, 0, 0xFFFF);
    y = std::clamp(y, 0, 0xFFFF);
    const intptr_t lParam =
        static_cast<intptr_t>((static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x));
    switch (event) {
    case PointerEvent::Down:
        PostMessage(window, kWmLButtonDown, kMouseLeftButton, lParam);
        break;
    case PointerEvent::Up:
        PostMessage(window, kWmLButtonUp, 0, lParam);
        break;
    case PointerEvent::Move:
        PostMessage(window, kWmMouseMove, kMouseLeftButton, lParam);
        break;
    }
}

} // namespace platform::sim
