// Pointer input from the display or a script, posted to the topmost visible
// window as the dialog's pointer messages; the screen's pixels for tests.
#include <algorithm>
#include <vector>

#include "platform/Window.h"
#include "platform/host/Display.h"
#include "platform/host/HostWindowInternal.h"

namespace platform::sim {

using host::TopmostVisibleWindow;

void PostPointerEvent(PointerEvent event, int32_t x, int32_t y) {
    WindowHandle window = TopmostVisibleWindow();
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

bool ReadScreen(std::vector<uint32_t>& pixels) {
    pixels = host::CurrentDisplay().Surface().pixels;
    return true;
}

} // namespace platform::sim
