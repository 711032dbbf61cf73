/*
 * Draws progress and message panels and turns pointer input into choices. ReportProgress and
 * ShowMessageBox may be called by the worker; both reach the dialog's thread through SendMessage,
 * which keeps the drawing there. A press stores pressedButton, a move can drop it, and an accepted
 * release sends the click that ends in ClearMessageBox. That method starts a new check or the
 * reboot timer, or leaves the choice for OnWorkerEnded while a worker exists.
 */
#include "app/CCeUnzipDialog.h"

#include "platform/Debug.h"
#include "platform/Process.h"
#include "platform/RunReport.h"
#include "platform/Settings.h"
#include "ui/ScreenLayout.h"

// The controller's screen: progress, the message panel and its buttons, pointer
// input and the service gesture.

using namespace platform;

namespace {

constexpr char16_t kSystemShell[] = u"\\Windows\\Explorer.exe";

int32_t PointerX(intptr_t lParam) {
    // The low 16 bits hold x and the next 16 hold y: 0x00F00190 gives x 400 and y 240. The sign is
    // not extended, so -1 comes out as 65535.
    return static_cast<int32_t>(lParam & 0xFFFF);
}
int32_t PointerY(intptr_t lParam) {
    return static_cast<int32_t>((lParam >> 16) & 0xFFFF);
}

bool Inside(const Rect& r, int32_t x, int32_t y) {
    // Right and bottom are outside, so two areas that share an edge never both claim a point.
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

} // namespace

void CCeUnzipDialog::ReportProgress(int32_t percent, bool isNew) {
    // Sends the last percentage again and ignores the argument, for when the bar has been painted
    // over and must be redrawn unchanged.
    if (!isNew) {
        SendMessage(hDlg, UM_PROGRESS, static_cast<uintptr_t>(g_lastProgress.load()), 0);
        return;
    }
    // The exchange stores the new value and compares the old one in a single step. A second 41
    // after 41 sends nothing, which spares the worker a wait for each repeated report.
    if (g_lastProgress.exchange(percent) != percent) {
        SendMessage(hDlg, UM_PROGRESS, static_cast<uintptr_t>(percent), 0);
    }
}

void CCeUnzipDialog::OnProgress(int32_t percent) {
    DcHandle dc = GetDC(hDlg);
    if (progressBar) {
        progressBar->Draw(dc, percent);
    }
    ReportProgressShown(percent);
    ReleaseDC(hDlg, dc);
}

void CCeUnzipDialog::ShowMessageBox(const char16_t* title, const char16_t* text,
                                    int32_t withButtons) {
    const Panel panel{title, text, withButtons};
    if (GetCurrentThreadId() != uiThreadId) {
        // Drawing happens on the dialog's thread only; the worker waits for it.
        SendMessage(hDlg, UM_SHOW_MESSAGE, 0, reinterpret_cast<intptr_t>(&panel));
        return;
    }
    DrawMessagePanel(panel);
}

void CCeUnzipDialog::DrawMessagePanel(const Panel& panel) {
    if (panelImage) {
        panelImage->DrawTransparent(memDC, rcMessagePanel);
    }
    if (panel.withButtons != 0) {
        DebugPrintf(u"Btn Enable!!!!!!\r\n");
        okButton.OnLButtonUp();
        noButton.OnLButtonUp();
        buttonsEnabled = 1;
    } else {
        buttonsEnabled = 0;
    }
    SetBkMode(memDC, kBkTransparent);
    SetTextColor(memDC, 0x00FFFFFF);
    messageFont.height = kMessageFontHeight;
    FontHandle font = CreateFontIndirect(messageFont);
    GdiHandle previousFont = SelectObject(memDC, font);
    Rect titleRect = rcMessageTitle;
    DrawText(memDC, panel.title, -1, &titleRect, 0);
    Rect bodyRect = rcMessageBody;
    DrawText(memDC, panel.text, -1, &bodyRect, kDtWordBreak);
    ReportPanelShown(panel.title != nullptr ? panel.title : u"",
                     panel.text != nullptr ? panel.text : u"", panel.withButtons != 0);
    DcHandle dc = GetDC(hDlg);
    // Copied straight to the window instead of invalidating it, because CheckDevice sleeps on this
    // thread and a paint message would not be handled until it returns.
    BitBlt(dc, 0, 0, kScreenWidth, kScreenHeight, memDC, 0, 0, kSrcCopy);
    ReleaseDC(hDlg, dc);
    if (previousFont != nullptr) {
        // The font must be out of the device context before it is deleted.
        SelectObject(memDC, previousFont);
    }
    DeleteObject(font);
}

void CCeUnzipDialog::ClearMessageBox(CCeButton* button, bool fromButton) {
    DcHandle dc = GetDC(hDlg);
    if (backgroundImage) {
        backgroundImage->Draw(dc, rcBackground);
    }
    ReportPanelWiped();
    // The background has just covered the bar. The 0 is not shown: with false the last percentage
    // is drawn again.
    ReportProgress(0, false);
    buttonsEnabled = 0;
    if (fromButton) {
        DebugPrintf(u"ClearMessageBox : %#x\r\n",
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(button)));
        if (button == &okButton) {
            DebugPrintf(u"BtnOk!!!!!!!!!\r\n");
            if (WorkerRunning()) {
                pendingChoice = PendingChoice::Retry;
            } else {
                // Posted, not called, so this method and the click that led here finish before the
                // long check blocks the thread.
                PostMessage(hDlg, UM_CHECK_DEVICE, 0, 0);
            }
        } else if (button == &noButton) {
            if (WorkerRunning()) {
                pendingChoice = PendingChoice::Reboot; // the reboot waits for the step
            } else {
                SetTimer(hDlg, TIMER_REBOOT, 1000);
            }
            DebugPrintf(u"BtnNo!!!!!!!!!\r\n");
        }
    }
    ReleaseDC(hDlg, dc);
}

void CCeUnzipDialog::OnLButtonDown(uintptr_t, intptr_t lParam) {
    DebugPrintf(u"OnLButtonDown : %d\r\n", buttonsEnabled);
    if (buttonsEnabled == 0) {
        return;
    }
    const int32_t x = PointerX(lParam);
    const int32_t y = PointerY(lParam);
    if (okButton.HitTest(x, y, HIT_DOWN) == 1) {
        pressedButton = &okButton;
    } else if (noButton.HitTest(x, y, HIT_DOWN) == 1) {
        pressedButton = &noButton;
    } else {
        pressedButton = nullptr;
        return;
    }
    InvalidateRect(hDlg, nullptr, false);
}

void CCeUnzipDialog::OnMouseMove(WindowHandle, uintptr_t, intptr_t lParam) {
    if (pressedButton == nullptr || buttonsEnabled != 1) {
        return;
    }
    // A result of 1 drops the held button, so the release that follows chooses nothing.
    if (pressedButton->HitTest(PointerX(lParam), PointerY(lParam), HIT_MOVE) == 1) {
        pressedButton = nullptr;
        InvalidateRect(hDlg, nullptr, false);
    }
}

void CCeUnzipDialog::OnLButtonUp(uintptr_t, intptr_t lParam) {
    DebugPrintf(u"OnLButtonUp : %d\r\n", buttonsEnabled);
    const int32_t x = PointerX(lParam);
    const int32_t y = PointerY(lParam);
    // Fed before the button test and whatever buttonsEnabled says, so the gesture also works with
    // no panel on the screen.
    if (FeedServiceGesture(x, y)) {
        return; // the program is ending; this object may be gone
    }
    CCeButton* held = pressedButton;
    // Cleared before the click is sent, since its handler runs to the end inside SendMessage.
    pressedButton = nullptr;
    if (buttonsEnabled == 1 && held != nullptr && held->HitTest(x, y, HIT_UP) == 1) {
        InvalidateRect(hDlg, nullptr, false);
        SendMessage(hDlg, UM_BUTTON_CLICKED, reinterpret_cast<uintptr_t>(held), 0);
    }
}

// Counts taps over three areas. With thresholds 2 and 4, three taps in the first area make 3, two
// in the second make 5, and one in the third then starts the shell. Taps in the second or third
// area that come too early leave the count as it is; a tap outside all three sets it to 0.
bool CCeUnzipDialog::FeedServiceGesture(int32_t x, int32_t y) {
    const ServiceGestureSettings gesture = GetServiceGestureSettings();
    if (Inside(gesture.regions[0], x, y)) {
        ++serviceTapCount;
    } else if (Inside(gesture.regions[1], x, y)) {
        if (serviceTapCount > gesture.threshold1) {
            ++serviceTapCount;
        }
    } else if (Inside(gesture.regions[2], x, y)) {
        if (serviceTapCount > gesture.threshold2) {
            LaunchProgram(kSystemShell);
            // The main frame deletes this controller inside this call, so no member may be used
            // after it.
            SendMessage(hMainWnd, kWmDestroy, 0, 0);
            return true;
        }
    } else {
        serviceTapCount = 0;
    }
    return false;
}

int32_t CCeUnzipDialog::LaunchProgram(const char16_t* path) {
    return CreateProcess(path) ? 1 : 0;
}
