// What the host's drawing and input code needs to know about windows.
#pragma once

#include "platform/Window.h"
#include "platform/host/gui/HostGdi.h"

namespace platform::host {

// The surface a window context draws into: the screen for a visible top-level
// window, a private off-screen surface for a hidden one. Null for a dead window.
BitmapObject* WindowSurface(WindowHandle window);

} // namespace platform::host
