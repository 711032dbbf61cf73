// The upgrade controller and its screen: the full-screen modal dialog that
// checks the device, starts the worker that runs the update steps, shows
// progress and failures, and counts down to the reboot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/CCeStore.h"
#include "package/UpgradeContext.h"
#include "platform/Gdi.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "ui/CCeBitmap.h"
#include "ui/CCeButton.h"
#include "ui/CCeProgressBar.h"

// Private window messages and timers of the dialog.
constexpr uint32_t UM_CHECK_DEVICE = 0x1400;
constexpr uint32_t UM_PROGRESS = 0x1500;
constexpr uint32_t UM_BUTTON_CLICKED = 0x1600;
// A worker's message panel, carried out on the dialog's thread (lParam: the panel).
constexpr uint32_t UM_SHOW_MESSAGE = 0x1700;
// The worker has ended (posted by the worker as its last act).
constexpr uint32_t UM_WORKER_ENDED = 0x1800;
constexpr uintptr_t TIMER_START = 0x1000;
constexpr uintptr_t TIMER_REBOOT = 0x1001;

// Process-wide state of the upgrade.
extern platform::Handle g_hWorkerThread;    // the running worker (dialog thread only)
extern std::atomic<int32_t> g_lastProgress; // the last percentage sent
extern int32_t g_rebootCountdown;           // ticks left before the reboot

class CCeUnzipDialog : public UpgradeContext {
public:
    CCeUnzipDialog();
    ~CCeUnzipDialog() override;
    CCeUnzipDialog(const CCeUnzipDialog&) = delete;
    CCeUnzipDialog& operator=(const CCeUnzipDialog&) = delete;

    intptr_t DoModal(platform::WindowHandle mainWindow, platform::ModuleHandle instance);
    static intptr_t DialogProc(platform::WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);

    virtual int32_t OnInitDialog(platform::WindowHandle hwnd);
    virtual void OnPaint(platform::WindowHandle hwnd);
    virtual void OnDestroy(platform::WindowHandle hwnd);
    virtual void OnLButtonUp(uintptr_t wParam, intptr_t lParam);
    virtual void OnLButtonDown(uintptr_t wParam, intptr_t lParam);
    virtual void OnMouseMove(platform::WindowHandle hwnd, uintptr_t wParam, intptr_t lParam);
    virtual void OnTimer(uintptr_t timerId);

    int32_t CheckDevice();
    void ReportProgress(int32_t percent, bool isNew) override;
    void ShowMessageBox(const char16_t* title, const char16_t* text, int32_t withButtons) override;
    void ClearMessageBox(CCeButton* button, bool fromButton);
    void OnProgress(int32_t percent);
    int32_t LaunchProgram(const char16_t* path);
    void LoadSkinImages();
    void LoadMessageTexts();

    static uint32_t UpgradeThreadProc(void* controller);
    static int32_t ToUpperAscii(const char16_t* source, char16_t* destination);

    // True while a worker exists (from its start until the dialog has seen it end).
    bool WorkerRunning() const { return g_hWorkerThread != nullptr; }

    platform::WindowHandle hDlg = nullptr;
    std::unique_ptr<CCeBitmap> backgroundImage;
    std::unique_ptr<CCeBitmap> closingImage;
    std::unique_ptr<CCeProgressBar> progressBar;
    std::unique_ptr<CCeBitmap> panelImage;
    CCeButton* pressedButton = nullptr;
    CCeButton okButton;
    CCeButton noButton;
    CCeStore store;
    platform::WindowHandle hMainWnd = nullptr;
    platform::DcHandle memDC = nullptr;
    platform::BitmapHandle backBuffer = nullptr;
    platform::LogFont messageFont{};
    int32_t buttonsEnabled = 0;
    int32_t serviceTapCount = 0;
    platform::ModuleHandle hInstance = nullptr;
    int32_t upgradeResult = 0;

private:
    // What the user chose on a failure panel while a worker still ran; carried
    // out when it has ended.
    enum class PendingChoice { None, Retry, Reboot };

    struct Panel {
        const char16_t* title;
        const char16_t* text;
        int32_t withButtons;
    };

    void DrawMessagePanel(const Panel& panel);
    [[nodiscard]] int32_t WaitForStore(const char16_t* deviceName, MessageText waitingText,
                                       int32_t tries);
    [[nodiscard]] int32_t ReadPackageHeader();
    void StartWorker();
    void OnWorkerEnded();
    bool FeedServiceGesture(int32_t x, int32_t y);
    void RunUpdateSteps();

    uint32_t uiThreadId = 0;
    PendingChoice pendingChoice = PendingChoice::None;
    platform::GdiHandle previousBitmap = nullptr;
};
