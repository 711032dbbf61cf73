// The X connection of the desktop window. A window destroyed from outside (by
// the window manager or a tool) makes the next requests fail, and Xlib's
// default handler prints the error and ends the process; the errors are taken
// here instead, so that the run can end as a closed window, quietly.
#pragma once

#include <SDL.h>

namespace platform::host {

// Takes the X errors of the window's connection when it is an X11 window.
void WatchForDestroyedWindow(SDL_Window* window);
// True once a request failed because the window is gone.
bool WindowDestroyed();

} // namespace platform::host
