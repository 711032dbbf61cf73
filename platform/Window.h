// Windows, messages, timers, painting and modal dialogs.
//
// Every thread has its own message queue. A sent message is handled on the
// window's thread before SendMessage returns (a thread waiting in SendMessage
// still handles messages sent to it); a posted one is handled later by the
// owner's message loop.
#pragma once

#include <cstdint>

#include "platform/Resources.h"
#include "platform/Types.h"

namespace platform {

struct Window;
using WindowHandle = Window*;
struct DeviceContext;
using DcHandle = DeviceContext*;

using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Message numbers.
constexpr uint32_t kWmCreate = 0x0001;
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmEraseBackground = 0x0014;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmUser = 0x0400;

constexpr uintptr_t kMouseLeftButton = 0x0001; // wParam of pointer messages

// Styles.
constexpr uint32_t kWsPopup = 0x80000000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsExTopmost = 0x00000008;
constexpr uint32_t kDsSetFont = 0x00000040;
constexpr uint32_t kDsCenter = 0x00000800;
constexpr uint32_t kClassRedrawOnResize = 0x0003;

struct WindowClass {
    uint32_t style = 0;
    WindowProc procedure = nullptr;
    int32_t classExtraBytes = 0;
    int32_t windowExtraBytes = 0;
    ModuleHandle instance = nullptr;
    void* icon = nullptr;
    void* cursor = nullptr;
    void* background = nullptr;
    const char16_t* menuName = nullptr;
    const char16_t* className = nullptr;
};

bool RegisterWindowClass(const WindowClass& windowClass);

// Creates a window of a registered class; sends kWmCreate before returning.
// A window created with kWsVisible (and no parent) is shown on the screen.
WindowHandle CreateWindowEx(uint32_t exStyle, const char16_t* className, const char16_t* title,
                            uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent, ModuleHandle instance);

// Sends kWmDestroy to the window, then forgets it: later calls with the handle fail.
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);

// The one pointer-sized value a window keeps for its procedure.
intptr_t SetWindowUserData(WindowHandle window, intptr_t value); // returns the previous value
intptr_t GetWindowUserData(WindowHandle window);

// Default processing (kWmPaint validates the window; others answer 0).
intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct Message {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int32_t exitCode);

// Waits for the calling thread's next message (handling sent messages, timers
// and paints on the way). False when the message is kWmQuit.
bool GetMessage(Message& message);
void TranslateMessage(const Message& message);
intptr_t DispatchMessage(const Message& message);
// Waits until the thread has ended, handling the messages other threads send to
// the calling thread meanwhile (so that a thread that waits for its answer can
// finish). Posted messages stay queued.
bool WaitForThreadHandlingSends(Handle thread);
// True when the message was for the dialog (or one of its children) and has been handled.
bool IsDialogMessage(WindowHandle dialog, Message& message);

// Runs a modal dialog built from an in-memory dialog template (style, size and
// title are read from its bytes). `procedure` is the dialog's window procedure;
// it receives kWmInitDialog with `initParam` as lParam. The loop ends on the quit
// message, which is posted again for the caller's loop.
intptr_t DialogBoxIndirectParam(ModuleHandle instance, const void* dialogTemplate,
                                WindowHandle owner, WindowProc procedure, intptr_t initParam);

// Timers: kWmTimer with the id arrives on the window's thread every period
// (device time) until killed. Setting an armed id restarts its period.
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
bool KillTimer(WindowHandle window, uintptr_t id);

// Painting.
bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase);
struct PaintStruct {
    DcHandle dc = nullptr;
    bool erase = false;
    Rect paint{};
};
DcHandle BeginPaint(WindowHandle window, PaintStruct& paint);
bool EndPaint(WindowHandle window, const PaintStruct& paint);

void InitCommonControls();

} // namespace platform
