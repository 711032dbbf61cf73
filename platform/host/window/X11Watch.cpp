#include "platform/host/window/X11Watch.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>

namespace platform::host {

namespace {

std::atomic<bool>& Destroyed() {
    static std::atomic<bool> destroyed{false};
    return destroyed;
}

// Called by Xlib for a failed request; returning goes on without ending the process.
int OnXError(::Display*, XErrorEvent* event) {
    if (event->error_code == BadWindow || event->error_code == BadDrawable) {
        Destroyed() = true;
    }
    return 0;
}

} // namespace

void WatchForDestroyedWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        XSetErrorHandler(&OnXError);
    }
}

bool WindowDestroyed() {
    return Destroyed();
}

} // namespace platform::host
