// Windows, messages, timers, painting and modal dialogs on the Windows API.
//
// The platform's procedures are plain C++ functions; Windows calls its own
// (stdcall) procedures, so every window of a platform class runs one
// trampoline that finds the platform procedure in the window's first extra
// slot. A platform procedure sees the platform's messages only; the rest get
// Windows' default handling, as a device procedure would hand them on.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Window.h"
#include "platform/win32/Win32Internal.h"

#include <commctrl.h>

namespace platform {

using win32::FromHwnd;
using win32::ToHwnd;
using win32::Wide;

namespace {

// Offset of the platform procedure in a window's extra bytes.
constexpr int kProcedureSlot = 0;

struct ClassRegistry {
    std::mutex mutex;
    std::map<std::wstring, WindowProc> procedures; // by upper-case class name
};

ClassRegistry& Classes() {
    static ClassRegistry registry;
    return registry;
}

std::wstring FoldCase(const wchar_t* name) {
    std::wstring folded(name);
    for (auto& c : folded) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - 0x20);
        }
    }
    return folded;
}

// The messages the platform defines; the others are Windows' own business.
bool IsPlatformMessage(UINT message) {
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_INITDIALOG:
    case WM_TIMER:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        return true;
    default:
        return message >= WM_USER && message < 0xC000;
    }
}

WindowProc ProcedureOf(HWND window, int slot) {
    return reinterpret_cast<WindowProc>(::GetWindowLongPtrW(window, slot));
}

LRESULT CALLBACK WindowTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // CreateWindowEx passes the platform procedure as the creation parameter.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, kProcedureSlot,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == WM_CLOSE) {
        win32::WindowClosedByDesktop();
    }
    if (message == WM_ENTERIDLE) {
        // A modal loop of this thread (the dialog's) found its queue empty and
        // is about to wait in Windows: it waits here, in device time, instead.
        win32::WaitInDeviceTime(nullptr, nullptr, QS_ALLINPUT, std::nullopt);
        return 0;
    }
    WindowProc procedure = ProcedureOf(window, kProcedureSlot);
    if (procedure == nullptr || !IsPlatformMessage(message)) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return procedure(FromHwnd(window), message, wParam, lParam);
}

// The dialog being created on this thread: its procedure, until its first
// message stores it in the dialog's DWLP_USER slot.
thread_local WindowProc t_pendingDialogProcedure = nullptr;

INT_PTR CALLBACK DialogTrampoline(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowProc procedure = ProcedureOf(dialog, DWLP_USER);
    if (procedure == nullptr && t_pendingDialogProcedure != nullptr) {
        procedure = t_pendingDialogProcedure;
        t_pendingDialogProcedure = nullptr;
        ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(procedure));
    }
    if (message == WM_CLOSE) {
        win32::WindowClosedByDesktop();
    }
    if (procedure == nullptr || !IsPlatformMessage(message)) {
        return FALSE; // the dialog manager's default handling
    }
    return procedure(FromHwnd(dialog), message, wParam, lParam) != 0 ? TRUE : FALSE;
}

RECT ToRect(const Rect& rect) {
    return RECT{rect.left, rect.top, rect.right, rect.bottom};
}

Rect FromRect(const RECT& rect) {
    return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

MSG ToMsg(const Message& message) {
    MSG msg{};
    msg.hwnd = ToHwnd(message.window);
    msg.message = message.message;
    msg.wParam = message.wParam;
    msg.lParam = message.lParam;
    msg.time = ::GetTickCount();
    return msg;
}

// The Windows paint record of each window being painted by this thread, kept
// from BeginPaint to EndPaint (the platform's record holds less).
thread_local std::map<HWND, PAINTSTRUCT> t_paints;

} // namespace

bool RegisterWindowClass(const WindowClass& windowClass) {
    if (windowClass.className == nullptr || windowClass.procedure == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    WNDCLASSW native{};
    native.style = windowClass.style;
    native.lpfnWndProc = &WindowTrampoline;
    native.cbClsExtra = windowClass.classExtraBytes;
    native.cbWndExtra = windowClass.windowExtraBytes + static_cast<int>(sizeof(LONG_PTR));
    native.hInstance = static_cast<HINSTANCE>(
        windowClass.instance != nullptr ? windowClass.instance : ::GetModuleHandleW(nullptr));
    native.hIcon = static_cast<HICON>(windowClass.icon);
    // The cursor is named by resource id; a program without that resource gets
    // the standard arrow.
    const auto cursorId = reinterpret_cast<uintptr_t>(windowClass.cursor);
    native.hCursor = cursorId != 0 && cursorId < 0x10000
                         ? ::LoadCursorW(native.hInstance, MAKEINTRESOURCEW(cursorId))
                         : static_cast<HCURSOR>(windowClass.cursor);
    if (native.hCursor == nullptr) {
        native.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    }
    native.hbrBackground = static_cast<HBRUSH>(windowClass.background);
    native.lpszMenuName = Wide(windowClass.menuName);
    native.lpszClassName = Wide(windowClass.className);
    if (::RegisterClassW(&native) == 0) {
        return false;
    }
    auto& classes = Classes();
    std::lock_guard lock(classes.mutex);
    classes.procedures[FoldCase(Wide(windowClass.className))] = windowClass.procedure;
    return true;
}

WindowHandle CreateWindowEx(uint32_t exStyle, const char16_t* className, const char16_t* title,
                            uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent, ModuleHandle instance) {
    WindowProc procedure = nullptr;
    if (className != nullptr) {
        auto& classes = Classes();
        std::lock_guard lock(classes.mutex);
        const auto found = classes.procedures.find(FoldCase(Wide(className)));
        procedure = found != classes.procedures.end() ? found->second : nullptr;
    }
    if (procedure == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = ::CreateWindowExW(
        exStyle, Wide(className), Wide(title), style, x, y, width, height, ToHwnd(parent), nullptr,
        static_cast<HINSTANCE>(instance != nullptr ? instance : ::GetModuleHandleW(nullptr)),
        reinterpret_cast<void*>(procedure));
    return FromHwnd(window);
}

bool DestroyWindow(WindowHandle window) {
    const bool destroyed = ::DestroyWindow(ToHwnd(window)) != FALSE;
    win32::NoteWake();
    return destroyed;
}

bool IsWindow(WindowHandle window) {
    return window != nullptr && ::IsWindow(ToHwnd(window)) != FALSE;
}

intptr_t SetWindowUserData(WindowHandle window, intptr_t value) {
    return ::SetWindowLongPtrW(ToHwnd(window), GWLP_USERDATA, value);
}

intptr_t GetWindowUserData(WindowHandle window) {
    return ::GetWindowLongPtrW(ToHwnd(window), GWLP_USERDATA);
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::DefWindowProcW(ToHwnd(window), message, wParam, lParam);
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return win32::PostAndNote(ToHwnd(window), message, wParam, lParam);
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return win32::SendAndWait(ToHwnd(window), message, wParam, lParam);
}

void PostQuitMessage(int32_t exitCode) {
    ::PostQuitMessage(exitCode);
    win32::NoteWake();
}

bool GetMessage(Message& message) {
    win32::WaitInDeviceTime(nullptr, nullptr, QS_ALLINPUT, std::nullopt);
    MSG msg{};
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    message = Message{FromHwnd(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    if (got == -1) {
        // An invalid call; the platform's loop has no error value: end it.
        message = Message{nullptr, kWmQuit, 0, 0};
        return false;
    }
    return got != FALSE;
}

void TranslateMessage(const Message& message) {
    const MSG msg = ToMsg(message);
    ::TranslateMessage(&msg);
}

intptr_t DispatchMessage(const Message& message) {
    const MSG msg = ToMsg(message);
    return ::DispatchMessageW(&msg);
}

bool WaitForThreadHandlingSends(Handle thread) {
    HANDLE native = win32::NativeOf(thread);
    if (native == nullptr) {
        return true;
    }
    // Only sent messages are handled; posted ones stay queued.
    return win32::WaitInDeviceTime(native, win32::ThreadEndedFlag(thread), QS_SENDMESSAGE,
                                   std::nullopt);
}

bool IsDialogMessage(WindowHandle dialog, Message& message) {
    MSG msg = ToMsg(message);
    return ::IsDialogMessageW(ToHwnd(dialog), &msg) != FALSE;
}

intptr_t DialogBoxIndirectParam(ModuleHandle instance, const void* dialogTemplate,
                                WindowHandle owner, WindowProc procedure, intptr_t initParam) {
    if (dialogTemplate == nullptr || procedure == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    t_pendingDialogProcedure = procedure;
    const INT_PTR result = ::DialogBoxIndirectParamW(
        static_cast<HINSTANCE>(instance != nullptr ? instance : ::GetModuleHandleW(nullptr)),
        static_cast<const DLGTEMPLATE*>(dialogTemplate), ToHwnd(owner), &DialogTrampoline,
        initParam);
    t_pendingDialogProcedure = nullptr;
    return result;
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    if (win32::SetDeviceTimer(ToHwnd(window), id, periodMs)) {
        return id;
    }
    const uintptr_t set =
        ::SetTimer(ToHwnd(window), id, win32::RealMilliseconds(periodMs), nullptr);
    win32::NoteWake();
    return set;
}

bool KillTimer(WindowHandle window, uintptr_t id) {
    const bool device = win32::KillDeviceTimer(ToHwnd(window), id);
    return ::KillTimer(ToHwnd(window), id) != FALSE || device;
}

bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
    const RECT native = rect != nullptr ? ToRect(*rect) : RECT{};
    const bool invalidated = ::InvalidateRect(ToHwnd(window), rect != nullptr ? &native : nullptr,
                                              erase ? TRUE : FALSE) != FALSE;
    win32::NoteWake();
    return invalidated;
}

DcHandle BeginPaint(WindowHandle window, PaintStruct& paint) {
    PAINTSTRUCT native{};
    HDC dc = ::BeginPaint(ToHwnd(window), &native);
    if (dc == nullptr) {
        paint = PaintStruct{};
        return nullptr;
    }
    t_paints[ToHwnd(window)] = native;
    // Headless, the window's pixels are the screen bitmap's.
    HDC screen = win32::HeadlessScreenDc();
    if (screen != nullptr) {
        ::SelectClipRgn(screen, nullptr);
        ::IntersectClipRect(screen, native.rcPaint.left, native.rcPaint.top, native.rcPaint.right,
                            native.rcPaint.bottom);
        dc = screen;
    }
    paint.dc = win32::FromHdc(dc);
    paint.erase = native.fErase != FALSE;
    paint.paint = FromRect(native.rcPaint);
    return paint.dc;
}

bool EndPaint(WindowHandle window, const PaintStruct& paint) {
    const auto found = t_paints.find(ToHwnd(window));
    if (found == t_paints.end() || paint.dc == nullptr) {
        return false;
    }
    const PAINTSTRUCT native = found->second;
    t_paints.erase(found);
    if (HDC screen = win32::HeadlessScreenDc(); screen != nullptr) {
        ::SelectClipRgn(screen, nullptr);
    }
    ::EndPaint(ToHwnd(window), &native);
    win32::ScreenDrawn(ToHwnd(window));
    return true;
}

void InitCommonControls() {
    ::InitCommonControls();
}

} // namespace platform
