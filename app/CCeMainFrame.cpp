#include "app/CCeMainFrame.h"

#include <new>

#include "app/AppName.h"
#include "platform/Debug.h"
#include "platform/Thread.h"

using namespace platform;

CCeMainFrame* g_mainFrame = nullptr;

namespace {

constexpr uint32_t kProgramIconResource = 102;

} // namespace

bool CCeMainFrame::RegisterWindowClass(ModuleHandle instance) {
    WindowClass windowClass;
    windowClass.style = kClassRedrawOnResize;
    windowClass.procedure = &CCeMainFrame::WndProc;
    windowClass.instance = instance;
    windowClass.cursor = reinterpret_cast<void*>(static_cast<uintptr_t>(kProgramIconResource));
    windowClass.className = kAppName;
    return platform::RegisterWindowClass(windowClass);
}

int32_t CCeMainFrame::Create(ModuleHandle instance) {
    hWnd = CreateWindowEx(kWsExTopmost, kAppName, kAppName, kWsCaption, 0, 0, 800, 480, nullptr,
                          instance);
    if (hWnd == nullptr) {
        DebugPrintf(u"[ERROR] the main window cannot be created\r\n");
        return 0;
    }
    InitCommonControls();
    // WndProc finds the frame through this value. Messages that arrive before it is set, such as
    // those sent during CreateWindowEx, see a null frame and get the default handling.
    SetWindowUserData(hWnd, reinterpret_cast<intptr_t>(this));
    dialog.reset(new (std::nothrow) CCeUnzipDialog);
    if (!dialog) {
        DebugPrintf(u"[ERROR] the upgrade controller cannot be created\r\n");
        return 0;
    }
    // The modal dialog runs the whole upgrade; it may delete the controller
    // (through OnDestroy) before it returns.
    CCeUnzipDialog* controller = dialog.get();
    controller->DoModal(hWnd, instance);
    return 1;
}

int32_t CCeMainFrame::Run(ModuleHandle instance) {
    RegisterWindowClass(instance);
    if (Create(instance) == 0) {
        return kCreateFailed;
    }
    Message message;
    while (GetMessage(message)) {
        // The null test comes first because OnDestroy empties the pointer while the loop still
        // runs. A message that IsDialogMessage accepts is already handled and must not be
        // dispatched again.
        if (dialog && IsWindow(dialog->hDlg) && IsDialogMessage(dialog->hDlg, message)) {
            continue;
        }
        TranslateMessage(message);
        DispatchMessage(message);
    }
    return static_cast<int32_t>(message.wParam);
}

intptr_t CCeMainFrame::WndProc(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
    auto* frame = reinterpret_cast<CCeMainFrame*>(GetWindowUserData(hwnd));
    // The service gesture also sends this message by hand, so the frame can be told to end without
    // the window being destroyed first.
    if (message == kWmDestroy && frame != nullptr) {
        frame->OnDestroy(hwnd);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void CCeMainFrame::OnDestroy(WindowHandle) {
    DebugPrintf(u"[QXUpgrader] OnDestroy...................................\r\n");
    // reset() forgets the controller before deleting it, so the message loop no
    // longer reaches it.
    dialog.reset();
    PostQuitMessage(0);
}

int32_t WinMain(ModuleHandle instance, ModuleHandle, const char16_t*, int32_t) {
    // Held until the entry returns, which is the end of the process.
    const UniqueHandle mutex(CreateNamedMutex(kAppName));
    // A valid handle also comes back when the mutex already exists, so the last error tells the
    // cases apart. It must be read before another call changes it.
    if (mutex == nullptr || GetLastError() == kErrorAlreadyExists) {
        return -1;
    }
    DebugPrintf(u"[INFO] QXUpgrader is started!!!!!!!!\r\n");
    auto frame = std::unique_ptr<CCeMainFrame>(new (std::nothrow) CCeMainFrame);
    if (!frame) {
        DebugPrintf(u"[ERROR] the main frame cannot be created\r\n");
        return 1;
    }
    g_mainFrame = frame.get();
    const int32_t result = frame->Run(instance);
    g_mainFrame = nullptr;
    frame.reset();
    return result == CCeMainFrame::kCreateFailed ? 1 : 0;
}
