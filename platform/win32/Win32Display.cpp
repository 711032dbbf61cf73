// The headless screen, the window display's read-back and the screenshots.
#include "platform/win32/Win32Display.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/Screenshots.h"
#include "platform/win32/Win32Run.h"

namespace platform::win32 {

using sim::kScreenHeight;
using sim::kScreenWidth;

namespace {

struct DisplayState {
    // Recursive because FinishDisplay and ScreenDrawn hold it while SaveIfChanged calls
    // ReadScreen, which locks it again on the same thread. A plain mutex would deadlock there.
    std::recursive_mutex mutex;
    DisplayKind kind = DisplayKind::Headless;
    std::unique_ptr<sim::ScreenshotSeries> screenshots;
    HDC screenDc = nullptr; // headless: the memory context of the screen bitmap
    HBITMAP screenBitmap = nullptr;
    HGDIOBJ screenStock = nullptr;
};

DisplayState& State() {
    // Built on the first call, and the language makes that safe when several threads arrive
    // together.
    static DisplayState state;
    return state;
}

BITMAPINFO ScreenInfo() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kScreenWidth;
    info.bmiHeader.biHeight = -kScreenHeight; // top-down rows
    info.bmiHeader.biPlanes = 1;
    // One pixel fills one uint32_t, so rows need no padding and a vector of width times height
    // holds the picture exactly.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A window of a system class can be made and shown only where a display
// driver runs (under Wine: an X server for the X11 driver).
bool CanShowWindows() {
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        return false;
    }
    ::DestroyWindow(probe);
    return true;
}

// Caller holds the state's lock.
void MakeHeadlessScreen(DisplayState& state) {
    // The context is made once and then kept, so what was drawn earlier is still there for later
    // callers.
    if (state.screenDc != nullptr) {
        return;
    }
    BITMAPINFO info = ScreenInfo();
    void* bits = nullptr;
    HDC desktop = ::GetDC(nullptr);
    state.screenDc = ::CreateCompatibleDC(desktop);
    state.screenBitmap = ::CreateDIBSection(desktop, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, desktop);
    // A new memory context holds only a 1 x 1 monochrome bitmap; drawing reaches the screen bitmap
    // only once it is selected.
    state.screenStock = ::SelectObject(state.screenDc, state.screenBitmap);
}

struct WindowSearch {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
};

// Returning FALSE stops the enumeration, so the first visible window of this process is the one
// kept. If none matches, `found` stays null.
BOOL CALLBACK NoteTopmost(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && ::IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The topmost visible window of this process (EnumWindows goes from the top).
HWND TopmostWindow() {
    WindowSearch search;
    ::EnumWindows(&NoteTopmost, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Reads the pixels of a context's top-left 800 x 480 through a DIB section.
bool ReadPixels(HDC source, std::vector<uint32_t>& pixels) {
    BITMAPINFO info = ScreenInfo();
    HDC copy = ::CreateCompatibleDC(source);
    HBITMAP bitmap = ::CreateCompatibleBitmap(source, kScreenWidth, kScreenHeight);
    // The stock bitmap must go back before GetDIBits, which requires that the bitmap it reads is
    // not selected into a context.
    HGDIOBJ stock = ::SelectObject(copy, bitmap);
    bool ok = ::BitBlt(copy, 0, 0, kScreenWidth, kScreenHeight, source, 0, 0, SRCCOPY) != FALSE;
    ::SelectObject(copy, stock);
    // Sized before GetDIBits writes into it: 800 x 480 is 384000 values. If the copy fails, the
    // caller is left with zeros and a false result.
    pixels.assign(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0);
    // GetDIBits returns the number of rows it copied, so anything short of the full height counts
    // as failure.
    ok = ok && ::GetDIBits(copy, bitmap, 0, kScreenHeight, pixels.data(), &info, DIB_RGB_COLORS) ==
                   kScreenHeight;
    ::DeleteObject(bitmap);
    ::DeleteDC(copy);
    for (uint32_t& p : pixels) {
        p &= 0x00FFFFFF; // DIB order B, G, R, unused is 0x00RRGGBB already
    }
    return ok;
}

// Caller holds the state's lock.
void SaveIfChanged(DisplayState& state, bool always) {
    std::vector<uint32_t> pixels;
    // Without a screenshot series the screen is not read at all, and a failed read saves nothing.
    if (state.screenshots && ReadScreen(pixels)) {
        state.screenshots->Save(pixels, kScreenWidth, kScreenHeight, always);
    }
}

} // namespace

bool StartDisplay(DisplayKind kind, const std::filesystem::path& screenshotDir) {
    // Probed before the state is touched, so a refused window display leaves the earlier settings
    // in place.
    if (kind == DisplayKind::Window && !CanShowWindows()) {
        return false;
    }
    DisplayState& state = State();
    std::lock_guard lock(state.mutex);
    state.kind = kind;
    // An empty directory leaves the series null, which turns screenshots off.
    state.screenshots =
        screenshotDir.empty() ? nullptr : std::make_unique<sim::ScreenshotSeries>(screenshotDir);
    return true;
}

void WindowClosedByDesktop() {
    bool windowDisplay = false;
    {
        // Only the kind is read under the lock; the inner scope releases it before EndRun is
        // called.
        DisplayState& state = State();
        std::lock_guard lock(state.mutex);
        windowDisplay = state.kind == DisplayKind::Window;
    }
    if (windowDisplay) {
        EndRun(RunEnd::Closed, 1);
    }
}

void FinishDisplay() {
    DisplayState& state = State();
    std::lock_guard lock(state.mutex);
    SaveIfChanged(state, true);
}

// Null for a window display. Otherwise the context stays owned by the display state and is shared
// with ReadScreen, so callers must not delete it.
HDC HeadlessScreenDc() {
    DisplayState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.kind != DisplayKind::Headless) {
        return nullptr;
    }
    MakeHeadlessScreen(state);
    return state.screenDc;
}

void ScreenDrawn(HWND) {
    DisplayState& state = State();
    std::lock_guard lock(state.mutex);
    SaveIfChanged(state, false);
}

} // namespace platform::win32

namespace platform::sim {

using namespace win32;

// Headless reads the memory context, creating it if nothing has drawn yet. A window display reads
// the client area of the topmost window, and with no visible window returns false and leaves
// `pixels` untouched.
bool ReadScreen(std::vector<uint32_t>& pixels) {
    DisplayState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.kind == DisplayKind::Headless) {
        MakeHeadlessScreen(state);
        return ReadPixels(state.screenDc, pixels);
    }
    HWND window = TopmostWindow();
    if (window == nullptr) {
        return false;
    }
    HDC dc = ::GetDC(window);
    const bool ok = ReadPixels(dc, pixels);
    ::ReleaseDC(window, dc);
    return ok;
}

WindowHandle TopmostVisibleWindow() {
    return FromHwnd(TopmostWindow());
}

} // namespace platform::sim
