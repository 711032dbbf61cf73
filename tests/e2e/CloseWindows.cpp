// Asks every shown top-level window of the X display to close, as a window
// manager does when a window's close button is pressed (a WM_DELETE_WINDOW
// message): the scenarios' desktop has nothing but the program under test, so
// this closes it without a window manager. A window that takes no input (the
// owner of a modal dialog, under Wine) ignores the request, as on Windows.
// Exit status 0 when a window was asked, 1 when none was shown, 2 without a display.
#include <X11/Xlib.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 2;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || attributes.override_redirect) {
                continue;
            }
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++asked;
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return asked > 0 ? 0 : 1;
}
