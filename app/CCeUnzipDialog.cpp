/*
 * Drives the upgrade from a modal dialog. The start timer leads to CheckDevice, which waits for
 * both stores, reads the package header and starts one worker for the update steps. The worker
 * posts a message at its end, and the dialog's thread then closes the handle and carries out any
 * choice the user made meanwhile. A non-null g_hWorkerThread is the sign that keeps a second
 * worker from starting and the reboot from coming too early. Drawing goes through memDC, a back
 * buffer from which OnPaint restores the window.
 */
#include "app/CCeUnzipDialog.h"

#include <cstring>
#include <new>

#include "archive/CCeFile.h"
#include "package/ApplicationUpdate.h"
#include "package/OsImageUpdate.h"
#include "package/UpgradeSteps.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/DialogTemplate.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "platform/RunReport.h"
#include "ui/MessageTexts.h"
#include "ui/ScreenLayout.h"
#include "ui/SkinImages.h"

// The controller's life cycle (construction, the modal dialog and its
// procedure, the device check, the reboot countdown) and its worker. The screen
// (progress, message panel, pointer input, service gesture) is in
// CCeUnzipDialogScreen.cpp.

using namespace platform;

Handle g_hWorkerThread = nullptr;
std::atomic<int32_t> g_lastProgress{0};
int32_t g_rebootCountdown = 4;

namespace {

constexpr char16_t kInternalStore[] = u"DSK2:";
constexpr char16_t kSdCardStore[] = u"DSK1:";
constexpr int32_t kInternalStoreTries = 180;
constexpr int32_t kSdCardStoreTries = 120;
constexpr char16_t kSosMarker[] = u"\\SD Card\\SOS.dat";
constexpr char16_t kMessageFontFace[] = u"아리따SB";

// The in-memory dialog template: a full-screen popup without controls.
DialogTemplate BuildDialogTemplate() {
    return DialogTemplate(kWsPopup | kWsVisible | kDsCenter | kDsSetFont, // 0x90000840
                          kScreenWidth, kScreenHeight, u"Zipping", 8, u"MS Sans Serif");
}

} // namespace

CCeUnzipDialog::CCeUnzipDialog() {
    g_lastProgress = 0;
    g_rebootCountdown = 4;
    LoadMessageTexts();
}

CCeUnzipDialog::~CCeUnzipDialog() {
    // A worker still running uses this object: keep it whole until the worker has
    // ended, serving the messages the worker sends meanwhile.
    if (g_hWorkerThread != nullptr) {
        // The worker reports progress and panels with SendMessage, which waits for this thread. A
        // plain wait here could leave both threads waiting for each other.
        WaitForThreadHandlingSends(g_hWorkerThread);
        CloseHandle(g_hWorkerThread);
        g_hWorkerThread = nullptr;
    }
    // No message may reach this object any more.
    if (hDlg != nullptr) {
        KillTimer(hDlg, TIMER_START);
        KillTimer(hDlg, TIMER_REBOOT);
        SetWindowUserData(hDlg, 0);
    }
    progressBar.reset();
    backgroundImage.reset();
    closingImage.reset();
    panelImage.reset();
    if (memDC != nullptr) {
        // A bitmap cannot be deleted properly while it is selected into a device context, so the
        // original one goes back first.
        SelectObject(memDC, previousBitmap);
        DeleteObject(backBuffer);
        DeleteDC(memDC);
    }
    Sleep(100);
    for (auto& text : messageText) {
        text.reset();
    }
    DebugPrintf(u"CCeUnzipDialog::~CCeUnzipDialog ()\r\n");
    store.Close();
}

void CCeUnzipDialog::LoadMessageTexts() {
    ::LoadMessageTexts(messageText);
}
intptr_t CCeUnzipDialog::DoModal(WindowHandle mainWindow, ModuleHandle instance) {
    const DialogTemplate dialogTemplate = BuildDialogTemplate();
    hInstance = instance;
    hMainWnd = mainWindow;
    // The modal loop can outlive this object (the service gesture deletes it):
    // nothing here touches a member after the loop.
    return DialogBoxIndirectParam(instance, dialogTemplate.Data(), mainWindow, &DialogProc,
                                  reinterpret_cast<intptr_t>(this));
}

intptr_t CCeUnzipDialog::DialogProc(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    if (message == kWmInitDialog) {
        // lParam is the controller that DoModal passed in. It is stored before OnInitDialog so
        // that the messages that follow can find the object.
        SetWindowUserData(hwnd, lParam);
        reinterpret_cast<CCeUnzipDialog*>(lParam)->OnInitDialog(hwnd);
        return 0;
    }
    auto* self = reinterpret_cast<CCeUnzipDialog*>(GetWindowUserData(hwnd));
    if (self == nullptr) {
        // The controller is gone: the program is ending.
        return message == kWmEraseBackground ? 1 : DefWindowProc(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case kWmDestroy:
        self->OnDestroy(hwnd);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case kWmPaint:
        self->OnPaint(hwnd);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case kWmEraseBackground:
        // 1 tells the system that the background is done. OnPaint copies finished pixels over the
        // area, so erasing it first would only flicker.
        return 1;
    case kWmTimer:
        self->OnTimer(wParam);
        return 0;
    case kWmMouseMove:
        self->OnMouseMove(hwnd, wParam, lParam);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case kWmLButtonDown:
        self->OnLButtonDown(wParam, lParam);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case kWmLButtonUp:
        // The release may end the program and delete the controller.
        self->OnLButtonUp(wParam, lParam);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case UM_CHECK_DEVICE:
        self->CheckDevice();
        return 0;
    case UM_PROGRESS:
        self->OnProgress(static_cast<int32_t>(wParam));
        return 0;
    case UM_BUTTON_CLICKED:
        self->ClearMessageBox(reinterpret_cast<CCeButton*>(wParam), true);
        return 0;
    case UM_SHOW_MESSAGE:
        // The panel lives on the stack of the sending thread. The pointer stays valid because
        // SendMessage does not return there before this call has ended.
        self->DrawMessagePanel(*reinterpret_cast<const Panel*>(lParam));
        return 0;
    case UM_WORKER_ENDED:
        self->OnWorkerEnded();
        return 0;
    default:
        return 0;
    }
}

int32_t CCeUnzipDialog::OnInitDialog(WindowHandle hwnd) {
    DebugPrintf(u"CCeUnzipDialog::OnInitDialog : %#x,%#x\r\n",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hMainWnd)),
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)));
    hDlg = hwnd;
    // ShowMessageBox compares its caller with this id to decide whether to draw at once or to send
    // the panel here.
    uiThreadId = GetCurrentThreadId();
    g_hWorkerThread = nullptr;
    messageFont = LogFont{};
    messageFont.weight = 700;
    messageFont.charSet = 1;
    messageFont.quality = 4;
    // The size is in bytes and includes the closing zero: five characters and the zero make 6
    // units of 2 bytes, 12 in all.
    std::memcpy(messageFont.faceName, kMessageFontFace, sizeof(kMessageFontFace));

    DcHandle windowDC = GetDC(hwnd);
    memDC = CreateCompatibleDC(windowDC);
    // The bitmap is made to match the window's context, not memDC: a new memory context holds a
    // monochrome bitmap, and one made to match it would be monochrome too.
    backBuffer = CreateCompatibleBitmap(windowDC, kScreenWidth, kScreenHeight);
    previousBitmap = SelectObject(memDC, backBuffer);
    LoadSkinImages();
    if (backgroundImage) {
        backgroundImage->Draw(memDC, rcBackground);
    }
    ReleaseDC(hwnd, windowDC);
    // The check blocks this thread for seconds or longer, so it starts from a timer, after the
    // dialog's initialization has returned.
    SetTimer(hwnd, TIMER_START, 100);
    return 1;
}

void CCeUnzipDialog::LoadSkinImages() {
    ::LoadSkinImages(
        hInstance, memDC,
        SkinTargets{backgroundImage, closingImage, progressBar, panelImage, okButton, noButton});
}

void CCeUnzipDialog::OnPaint(WindowHandle hwnd) {
    PaintStruct paint;
    BeginPaint(hwnd, paint);
    const Rect& r = paint.paint;
    // Only the invalid part is copied. The back buffer has the window's coordinates, so source and
    // target use the same corner.
    BitBlt(paint.dc, r.left, r.top, r.Width(), r.Height(), memDC, r.left, r.top, kSrcCopy);
    EndPaint(hwnd, paint);
}

void CCeUnzipDialog::OnDestroy(WindowHandle hwnd) {
    DestroyWindow(hwnd);
}

void CCeUnzipDialog::OnTimer(uintptr_t timerId) {
    if (timerId == TIMER_START) {
        // Window timers repeat. Without this the check would start again on a later tick.
        KillTimer(hDlg, TIMER_START);
        CheckDevice();
        return;
    }
    if (timerId != TIMER_REBOOT) {
        return;
    }
    if (WorkerRunning() && g_rebootCountdown == 1) {
        return; // never reboot while a step runs: wait for the next tick
    }
    // With a tick each second, the first one takes the count from 4 to 3 and draws the closing
    // image, the next two take it to 1, and the fourth reaches 0, waits one more second and
    // reboots. While a worker exists the count stays at 1.
    --g_rebootCountdown;
    if (g_rebootCountdown == 3) {
        if (closingImage) {
            closingImage->Draw(memDC, rcClosing);
        }
        InvalidateRect(hDlg, nullptr, false);
    } else if (g_rebootCountdown == 0) {
        Sleep(1000);
        KernelIoControl(kIoctlHalReboot, nullptr, 0, nullptr, 0, nullptr);
    }
}

// Tries once without showing anything, then up to "tries" more times, a second apart, with the try
// number (from 0) in the panel. 180 tries thus mean at least three minutes before it gives up.
// Returns the result of the last Open.
int32_t CCeUnzipDialog::WaitForStore(const char16_t* deviceName, MessageText waitingText,
                                     int32_t tries) {
    int32_t ready = store.Open(deviceName);
    if (ready == 0) {
        char16_t text[100];
        for (int32_t n = 0; n < tries; ++n) {
            FormatMessageText(text, 100, messageText[waitingText].get(), waitingText, {n});
            ShowMessageBox(messageText[MessageText::Error].get(), text, 0);
            Sleep(1000);
            ready = store.Open(deviceName);
            if (ready != 0) {
                break;
            }
        }
        ClearMessageBox(nullptr, false);
    }
    // Only the answer matters, so the store is closed on success as well and nothing is held open
    // when the caller goes on.
    store.Close();
    return ready;
}

int32_t CCeUnzipDialog::ReadPackageHeader() {
    if (CheckPackageHeader(*this) == 0) {
        return 0;
    }
    // ClearMessageBox wipes the panel from the window only. Drawing the background into memDC
    // removes it from the back buffer too, or the next paint would bring the old panel back.
    if (backgroundImage) {
        backgroundImage->Draw(memDC, rcBackground);
    }
    ReportUpgradeState(static_cast<int>(updateKind), upgradeResult);
    return 1;
}

// Reached from the start timer, from the OK button's message and from OnWorkerEnded for a retry.
// It runs on the dialog's thread and handles no input while it sleeps. 0 means that no worker was
// started by this call, because one exists already or a check failed; 1 means that StartWorker was
// called.
int32_t CCeUnzipDialog::CheckDevice() {
    if (WorkerRunning()) {
        pendingChoice = PendingChoice::Retry; // never a second worker
        return 0;
    }
    ShowMessageBox(messageText[MessageText::Notice].get(),
                   messageText[MessageText::DeviceChecking].get(), 0);
    Sleep(2000);
    if (WaitForStore(kInternalStore, MessageText::DeviceInit, kInternalStoreTries) == 0) {
        // The final 1 enables the buttons, so the user can start the check again or choose the
        // reboot. The waiting panels pass 0, as there is nothing to choose yet.
        ShowMessageBox(messageText[MessageText::Error].get(),
                       messageText[MessageText::DeviceInitFail].get(), 1);
        return 0;
    }
    ClearMessageBox(nullptr, false);
    if (WaitForStore(kSdCardStore, MessageText::SDCardChecking, kSdCardStoreTries) == 0) {
        ShowMessageBox(messageText[MessageText::Error].get(),
                       messageText[MessageText::SDCardDetectFail].get(), 1);
        return 0;
    }
    if (ReadPackageHeader() == 0) {
        return 0;
    }
    StartWorker();
    return 1;
}

void CCeUnzipDialog::StartWorker() {
    // Created suspended so that the handle is stored before the worker can end.
    Handle worker = CreateThread(&UpgradeThreadProc, this, ThreadStart::Suspended);
    // The global handle stays null on this path, so a later retry is not mistaken for one made
    // during a running worker.
    if (worker == nullptr) {
        DebugPrintf(u"[ERROR] the worker thread cannot be created\r\n");
        ShowFailure(MessageText::UpgradeFail);
        return;
    }
    g_hWorkerThread = worker;
    ResumeThread(worker);
}

void CCeUnzipDialog::RunUpdateSteps() {
    // The steps' start and end go to whoever watches the run.
    class RunReportObserver final : public UpgradeStepObserver {
    public:
        void StepStarted(UpgradeStep step) override { ReportStepStarted(UpgradeStepName(step)); }
        void StepFinished(UpgradeStep step, int32_t result) override {
            ReportStepFinished(UpgradeStepName(step), result);
        }
    };
    RunReportObserver observer;
    upgradeResult = RunUpgradeSteps(*this, &observer);
}

uint32_t CCeUnzipDialog::UpgradeThreadProc(void* controller) {
    auto* self = static_cast<CCeUnzipDialog*>(controller);
    // 0 means that the steps still have to succeed. A result already set skips them, and the code
    // below goes straight to the reboot timer.
    if (self->upgradeResult == 0) {
        self->RunUpdateSteps();
    }
    // The marker goes whatever the result is, even when the steps were skipped.
    DeleteFile(kSosMarker);
    ReportUpgradeState(static_cast<int>(self->updateKind), self->upgradeResult);
    if (self->upgradeResult != 0) {
        DebugPrintf(u"Exit : Thread Func\r\n");
        SetTimer(self->hDlg, TIMER_REBOOT, 1000);
    }
    // The dialog closes the handle and carries out a choice made meanwhile.
    PostMessage(self->hDlg, UM_WORKER_ENDED, 0, 0);
    return static_cast<uint32_t>(-1);
}

void CCeUnzipDialog::OnWorkerEnded() {
    if (g_hWorkerThread == nullptr) {
        return;
    }
    // This wait needs no message handling: the worker posts its end message after its last send,
    // so it can no longer be waiting for this thread.
    WaitForThread(g_hWorkerThread, kInfinite);
    CloseHandle(g_hWorkerThread);
    // Must be null before CheckDevice is called below, which would otherwise see a running worker
    // and just record the retry again.
    g_hWorkerThread = nullptr;
    const PendingChoice choice = pendingChoice;
    // Cleared before the choice is acted on, since CheckDevice may start a new worker that needs a
    // fresh value.
    pendingChoice = PendingChoice::None;
    if (choice == PendingChoice::Retry) {
        CheckDevice();
    } else if (choice == PendingChoice::Reboot) {
        SetTimer(hDlg, TIMER_REBOOT, 1000);
    }
}

// The leading :: selects the free function. Without it the method would call itself.
int32_t CCeUnzipDialog::ToUpperAscii(const char16_t* source, char16_t* destination) {
    return ::ToUpperAscii(source, destination);
}
