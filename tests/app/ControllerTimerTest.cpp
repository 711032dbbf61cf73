// The reboot countdown and the progress reports of the controller, driven
// through a window of the test's own. Device time is a manual clock that moves
// only when the test thread waits for its next timer, so the times are exact.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/CCeUnzipDialog.h"
#include "platform/Clock.h"
#include "platform/Window.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DeviceRun.h"
#include "tests/support/TestDevice.h"

namespace {

using namespace platform;

// What the window procedure needs from the test, reached through the window's user data.
struct Host {
    CCeUnzipDialog* controller = nullptr;
    std::vector<uintptr_t> progress;
};

intptr_t HostProc(WindowHandle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* host = reinterpret_cast<Host*>(GetWindowUserData(hwnd));
    // Messages sent while the window is being created arrive before SetUp has stored the host, so
    // the pointer is still null then and they take the default path.
    if (host != nullptr && message == kWmTimer) {
        host->controller->OnTimer(wParam);
        return 0;
    }
    if (host != nullptr && message == UM_PROGRESS) {
        host->progress.push_back(wParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class ControllerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WindowClass windowClass;
        windowClass.procedure = &HostProc;
        windowClass.className = u"ControllerTestHost";
        RegisterWindowClass(windowClass); // already registered by an earlier test: fine
        window = CreateWindowEx(0, u"ControllerTestHost", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The host is completed before the window gets its address, because from then on a timer
        // message uses the controller. Setting hDlg makes this window the target of the
        // controller's progress messages.
        host.controller = &controller;
        SetWindowUserData(window, reinterpret_cast<intptr_t>(&host));
        controller.hDlg = window;
    }
    void TearDown() override {
        KillTimer(window, TIMER_REBOOT);
        DestroyWindow(window);
        // The handler refers to local variables of PumpUntilReboot, so it must not stay installed
        // for a later test.
        sim::SetRebootHandler(nullptr);
    }

    // Pumps the test thread's messages until the reboot request or the limit.
    uint64_t PumpUntilReboot(uint64_t start, uint64_t limitMs, uint64_t* closingShownAt,
                             uint64_t rearmAt = 0) {
        bool rebooted = false;
        uint64_t rebootAt = 0;
        sim::SetRebootHandler([&] {
            rebooted = true;
            rebootAt = GetTickCount() - start;
        });
        constexpr uintptr_t kRearmTimer = 0x77;
        if (rearmAt != 0) {
            SetTimer(window, kRearmTimer, static_cast<uint32_t>(rearmAt));
        }
        Message message;
        // The limit is checked between messages. GetMessage waits for the next one, and the manual
        // clock moves on during that wait. The result is 0 if the limit passes without a reboot
        // request.
        while (!rebooted && GetTickCount() - start < limitMs) {
            GetMessage(message);
            // Taken out before dispatch, because HostProc hands every timer to the controller.
            // Timers repeat, so this one is killed after its first tick. Setting TIMER_REBOOT
            // again replaces the running timer and starts a new full period.
            if (message.message == kWmTimer && message.wParam == kRearmTimer) {
                KillTimer(window, kRearmTimer);
                SetTimer(window, TIMER_REBOOT, 1000);
                continue;
            }
            DispatchMessage(message);
            // Keeps only the first time at which the count stands at 3; zero means not seen yet.
            if (*closingShownAt == 0 && g_rebootCountdown == 3) {
                *closingShownAt = GetTickCount() - start;
            }
        }
        return rebooted ? rebootAt : 0;
    }

    // The clock has to be declared before the advance object that refers to it: members are built
    // in this order and destroyed in reverse.
    sim::ManualClock clock;
    sim::DeviceThread testThread; // the thread that pumps the window's messages
    sim::AutoAdvance advance{clock};
    qxtest::TestDevice device;
    CCeUnzipDialog controller;
    Host host;
    WindowHandle window = nullptr;
};

TEST_F(ControllerWindow, ReportProgressSendsOnlyChangesAndRedrawsTheLast) {
    controller.ReportProgress(5, true);
    controller.ReportProgress(5, true);
    controller.ReportProgress(7, true);
    controller.ReportProgress(99, false);
    // The second 5 is dropped as unchanged. The call with false ignores its 99 and sends the last
    // value, 7, again. The list is read without pumping messages, so the reports must reach the
    // window during the calls.
    EXPECT_EQ(host.progress, (std::vector<uintptr_t>{5, 7, 7}));
}

TEST_F(ControllerWindow, CountdownShowsTheClosingScreenFirstAndRebootsAfterFiveSeconds) {
    const uint64_t start = GetTickCount();
    SetTimer(window, TIMER_REBOOT, 1000);
    uint64_t closingAt = 0;
    // Ticks come at 1000, 2000, 3000, 4000 and 5000, and the fifth one requests the reboot.
    const uint64_t rebootAt = PumpUntilReboot(start, 8000, &closingAt);
    EXPECT_EQ(closingAt, 1000u);
    EXPECT_EQ(rebootAt, 5000u);
}

TEST_F(ControllerWindow, SecondArmingRestartsThePeriodButNotTheCount) {
    const uint64_t start = GetTickCount();
    SetTimer(window, TIMER_REBOOT, 1000);
    uint64_t closingAt = 0;
    // Ticks at 1000 and 2000; re-armed at 2500: ticks at 3500, 4500 and 5500, reboot then.
    const uint64_t rebootAt = PumpUntilReboot(start, 9000, &closingAt, 2500);
    // Two ticks before the re-arming and three after it make the five. If the count started over
    // as well, the reboot would come at 7500, still inside the limit of 9000, and would show here
    // as a wrong time.
    EXPECT_EQ(rebootAt, 5500u);
    EXPECT_LT(g_rebootCountdown, 1);
}

TEST(ToUpperAscii, TurnsOnlyAsciiLettersUpper) {
    char16_t out[32] = {};
    CCeUnzipDialog::ToUpperAscii(u"flash data/nk.nb0 é", out);
    // The digit, the slash, the dot and the accented letter must come through unchanged.
    EXPECT_EQ(std::u16string(out), u"FLASH DATA/NK.NB0 é");
}

} // namespace
