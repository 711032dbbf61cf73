// The main frame: the hidden main window that owns the upgrade controller and
// whose destroy message ends the program.
#pragma once

#include <cstdint>
#include <memory>

#include "app/CCeUnzipDialog.h"
#include "platform/Window.h"

class CCeMainFrame {
public:
    CCeMainFrame() = default;
    virtual ~CCeMainFrame() = default;
    CCeMainFrame(const CCeMainFrame&) = delete;
    CCeMainFrame& operator=(const CCeMainFrame&) = delete;

    // Runs the whole upgrader; returns the quit message's value, or kCreateFailed.
    int32_t Run(platform::ModuleHandle instance);
    bool RegisterWindowClass(platform::ModuleHandle instance);
    // 1 after the modal dialog has ended, 0 when the window or the controller
    // could not be created.
    [[nodiscard]] int32_t Create(platform::ModuleHandle instance);
    static intptr_t WndProc(platform::WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                            intptr_t lParam);
    void OnDestroy(platform::WindowHandle hwnd);

    static constexpr int32_t kCreateFailed = -1000;

    platform::WindowHandle hWnd = nullptr;
    std::unique_ptr<CCeUnzipDialog> dialog;
};

extern CCeMainFrame* g_mainFrame;

// The program's entry: -1 when another upgrader runs, 0 after an orderly end,
// 1 when the main window or the controller could not be made.
int32_t WinMain(platform::ModuleHandle instance, platform::ModuleHandle previous,
                const char16_t* commandLine, int32_t showCommand);
