// The upgrade screen: the panel's buttons under the pointer, the message
// panel's drawing, and what a repaint does to the progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/CCeUnzipDialog.h"
#include "platform/Clock.h"
#include "platform/Gdi.h"
#include "platform/Resources.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/ScreenSize.h"
#include "tests/app/UpgraderRun.h"
#include "tests/support/EmbeddedResources.h"
#include "tests/support/PixelReader.h"
#include "tests/support/TapPoints.h"
#include "tests/support/TestNames.h"
#include "ui/ScreenLayout.h"

namespace {

using namespace platform;
using qxtest::kBackgroundTap;
using qxtest::kOkTap;
using qxtest::ServiceTap;
using qxtest::TestDevice;

// --- The buttons under the pointer, in a whole run of the upgrader -----------

enum class Step { Down, Move, Up };
// One pointer event in screen coordinates.
struct PointerStep {
    Step step;
    int32_t x;
    int32_t y;
};

struct ButtonCase {
    const char* name;
    std::vector<PointerStep> steps;
    bool clicksOk; // the check starts again
};

void Play(const std::vector<PointerStep>& steps) {
    for (const PointerStep& s : steps) {
        const auto event = s.step == Step::Down   ? sim::PointerEvent::Down
                           : s.step == Step::Move ? sim::PointerEvent::Move
                                                  : sim::PointerEvent::Up;
        sim::PostPointerEvent(event, s.x, s.y);
    }
}

// Counts how often the device check was started, by its message. Panels with buttons are left out,
// so that a failure panel can't be counted even if its text holds the same word.
long CheckPanels(const std::vector<sim::RecordedPanel>& panels) {
    return std::count_if(panels.begin(), panels.end(), [](const sim::RecordedPanel& p) {
        return !p.buttons && p.text.find("체크") != std::string::npos;
    });
}

class PanelButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(PanelButtons, ClickOnlyWhenPressAndReleaseStayInsideOk) {
    TestDevice device; // no package: the failure panel waits with its buttons
    bool played = false;
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [&] { return played; },
        .onPoll =
            [&] {
                // The poll runs at every rest and the panel stays recorded, so without the flag
                // the steps would be posted again and again. stopWhen is asked right after this
                // poll, so the settling time starts at the moment the steps are posted.
                if (!played && qxtest::PanelWithButtonsSeen()) {
                    Play(GetParam().steps);
                    played = true;
                }
            },
        .settleMs = 300000, // a retry shows the check message again well before this
    });
    ASSERT_TRUE(run.stoppedByCondition);
    // The first check is always there; a click on OK adds a second one.
    EXPECT_EQ(CheckPanels(run.panels), GetParam().clicksOk ? 2 : 1);
}

// The edge lines count differently for each kind of event. A press or release exactly on an edge
// is outside the button, while a move onto the edge does not yet cancel the press. Leaving the
// button cancels it for good: coming back before the release gives no click, and neither does a
// press that began outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelButtons,
    ::testing::Values(
        ButtonCase{"PressAndReleaseInside",
                   {{Step::Down, kOkTap.x, kOkTap.y}, {Step::Up, kOkTap.x, kOkTap.y}},
                   true},
        ButtonCase{"JustInsideTheCorner",
                   {{Step::Down, rcOkButton.left + 1, rcOkButton.top + 1},
                    {Step::Up, rcOkButton.right - 1, rcOkButton.bottom - 1}},
                   true},
        ButtonCase{"LeaveAndComeBack",
                   {{Step::Down, kOkTap.x, kOkTap.y},
                    {Step::Move, kBackgroundTap.x, kBackgroundTap.y},
                    {Step::Move, kOkTap.x, kOkTap.y},
                    {Step::Up, kOkTap.x, kOkTap.y}},
                   false},
        ButtonCase{"MoveOntoTheEdgeKeepsThePress",
                   {{Step::Down, kOkTap.x, kOkTap.y},
                    {Step::Move, rcOkButton.right, rcOkButton.bottom},
                    {Step::Up, kOkTap.x, kOkTap.y}},
                   true},
        ButtonCase{"PressOnTheEdgeLine",
                   {{Step::Down, rcOkButton.left, kOkTap.y}, {Step::Up, kOkTap.x, kOkTap.y}},
                   false},
        ButtonCase{"ReleaseOnTheEdgeLine",
                   {{Step::Down, kOkTap.x, kOkTap.y}, {Step::Up, rcOkButton.right, kOkTap.y}},
                   false},
        ButtonCase{"PressOutsideThenMoveIn",
                   {{Step::Down, kBackgroundTap.x, kBackgroundTap.y},
                    {Step::Move, kOkTap.x, kOkTap.y},
                    {Step::Up, kOkTap.x, kOkTap.y}},
                   false}),
    qxtest::CaseName());

TEST(PanelButtons, ReleasesWithoutButtonsFeedOnlyTheGesture) {
    TestDevice device;
    // A package with neither part: the worker does nothing and the screen stays on
    // the background, without buttons, while the dialog handles the pointer.
    qxtest::WriteEmptyPackage(device);
    bool played = false;
    // There is no stopWhen here: the program has to end by itself through the gesture, and a
    // gesture that fails leaves the run to the real-time limit.
    const auto run = qxtest::RunUpgrader({
        .onPoll =
            [&] {
                // The marker disappears when the worker ends, so the taps are posted once, after
                // its work.
                if (!played && !std::filesystem::exists(device.Host("SD Card/SOS.dat"))) {
                    qxtest::Tap(kOkTap.x, kOkTap.y); // OK's place: no click
                    // The full gesture is five taps on the first point, five on the second and one
                    // on the third.
                    for (int i = 0; i < 5; ++i)
                        qxtest::Tap(ServiceTap(0).x, ServiceTap(0).y);
                    for (int i = 0; i < 5; ++i)
                        qxtest::Tap(ServiceTap(1).x, ServiceTap(1).y);
                    qxtest::Tap(ServiceTap(2).x, ServiceTap(2).y);
                    played = true;
                }
            },
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.stoppedByCondition) << "the gesture ended the program";
    EXPECT_FALSE(run.rebootRequested);
    // A single check message shows that the tap at OK's place did not start the check again while
    // no buttons were shown.
    EXPECT_EQ(CheckPanels(run.panels), 1);
}

TEST(PanelButtons, AReleaseElsewhereStartsTheGestureOver) {
    TestDevice device;
    qxtest::WriteEmptyPackage(device);
    bool played = false;
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [&] { return played; },
        .onPoll =
            [&] {
                if (!played && !std::filesystem::exists(device.Host("SD Card/SOS.dat"))) {
                    for (int i = 0; i < 5; ++i)
                        qxtest::Tap(ServiceTap(0).x, ServiceTap(0).y);
                    // The five taps on the first point are lost here, so the taps that follow on
                    // the second and third points must not complete the gesture.
                    qxtest::Tap(kBackgroundTap.x, kBackgroundTap.y); // back to 0
                    for (int i = 0; i < 5; ++i)
                        qxtest::Tap(ServiceTap(1).x, ServiceTap(1).y);
                    qxtest::Tap(ServiceTap(2).x, ServiceTap(2).y);
                    played = true;
                }
            },
        .settleMs = 30000,
    });
    // The settling time lets the posted taps take effect. Had they completed the gesture, the
    // program would have ended before the condition could stop it, and this flag would be false.
    EXPECT_TRUE(run.stoppedByCondition) << "the gesture did not complete";
}

// --- Drawing, on a dialog of the test's own ----------------------------------

class ScreenDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the init message below, so that the skin archive can already be found when
        // the dialog is set up.
        qxtest::RegisterEmbeddedResources();
        WindowClass windowClass;
        windowClass.procedure = &CCeUnzipDialog::DialogProc;
        windowClass.className = u"ScreenTestDialog";
        RegisterWindowClass(windowClass);
        window = CreateWindowEx(0, u"ScreenTestDialog", u"", kWsPopup | kWsVisible, 0, 0, 800, 480,
                                nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The window is a plain one that uses the dialog's procedure, so nobody else sends the
        // init message. Its lParam carries the controller that the procedure is to work with.
        SendMessage(window, kWmInitDialog, 0, reinterpret_cast<intptr_t>(&controller));
        // No TIMER_START message may reach the controller, so that nothing but the test's own
        // calls draws on the panel.
        KillTimer(window, TIMER_START);
        ASSERT_NE(controller.progressBar, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    std::vector<uint32_t> BackBuffer(const Rect& r) const { return BackBufferOf(controller, r); }
    // Takes the dialog as a parameter so that a test can also read the back buffer of a second
    // controller.
    static std::vector<uint32_t> BackBufferOf(const CCeUnzipDialog& dialog, const Rect& r) {
        return qxtest::ReadPixels(dialog.memDC, r);
    }
    static uint32_t Screen(int32_t x, int32_t y) {
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(sim::ReadScreen(pixels));
        // Pixels are stored row by row, so the point (10, 2) is at 2 * kScreenWidth + 10. A point
        // beyond the data reads as 0 instead of going past the end.
        const size_t at = static_cast<size_t>(y) * sim::kScreenWidth + static_cast<size_t>(x);
        return at < pixels.size() ? pixels[at] : 0;
    }

    TestDevice device;
    CCeUnzipDialog controller;
    WindowHandle window = nullptr;
};

TEST_F(ScreenDrawing, TwoPanelsInARowShowOnlyTheSecondText) {
    // The first text is much longer than the second, so anything left of it would stick out beside
    // the shorter one.
    controller.ShowMessageBox(u"제목", u"첫 번째 메시지가 아주 길게 이어집니다", 0);
    controller.ShowMessageBox(u"제목", u"두 번째", 0);
    const auto twice = BackBuffer(rcMessagePanel);

    // A second controller on the same window gives the reference picture, with the short text
    // drawn on a panel that never held another.
    CCeUnzipDialog fresh;
    SendMessage(window, kWmInitDialog, 0, reinterpret_cast<intptr_t>(&fresh));
    KillTimer(window, TIMER_START);
    fresh.ShowMessageBox(u"제목", u"두 번째", 0);
    const auto once = BackBufferOf(fresh, rcMessagePanel);
    // Gives the window back to the fixture's controller. The fresh one is destroyed at the end of
    // this test, and TearDown still sends messages through the window.
    SetWindowUserData(window, reinterpret_cast<intptr_t>(&controller));
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the pixel lists.
    EXPECT_TRUE(twice == once) << "the panel is redrawn whole before each text";
}

TEST_F(ScreenDrawing, ButtonsAreDrawnOnlyWithThem) {
    // Title and text are the same in both calls, so a difference inside the OK rectangle can only
    // come from the buttons.
    controller.ShowMessageBox(u"오류", u"", 0);
    const auto without = BackBuffer(rcOkButton);
    EXPECT_EQ(controller.buttonsEnabled, 0);
    controller.ShowMessageBox(u"오류", u"", 1);
    EXPECT_EQ(controller.buttonsEnabled, 1);
    EXPECT_FALSE(BackBuffer(rcOkButton) == without);
}

TEST_F(ScreenDrawing, ARepaintRemovesTheBarUntilTheNextChange) {
    // Ten columns from the left end is well within the 280 that 50 % covers, so this point shows
    // the bar at 50 % and at 51 %.
    const int32_t x = rcProgressBar.left + 10;
    const int32_t y = (rcProgressBar.top + rcProgressBar.bottom) / 2;
    // Painting is limited to the invalid area, so the window is invalidated first. The paint
    // message is sent directly because this test pumps no messages.
    InvalidateRect(window, nullptr, false);
    SendMessage(window, kWmPaint, 0, 0);
    const uint32_t trough = Screen(x, y);
    // Drawn straight to the screen and not into the back buffer, which is why the next repaint
    // wipes it out.
    controller.ReportProgress(50, true);
    const uint32_t bar = Screen(x, y);
    ASSERT_NE(bar, trough);
    EXPECT_EQ(Screen(rcProgressBar.left + 281, y), trough) << "50 % covers 280 columns";
    InvalidateRect(window, nullptr, false);
    SendMessage(window, kWmPaint, 0, 0);
    EXPECT_EQ(Screen(x, y), trough) << "the repaint copies the back buffer, without the bar";
    controller.ReportProgress(50, true);
    EXPECT_EQ(Screen(x, y), trough) << "an unchanged percentage draws nothing";
    controller.ReportProgress(51, true);
    // The change to 51 has to draw the whole bar again and not just the added columns, since this
    // point was already covered at 50 %.
    EXPECT_EQ(Screen(x, y), bar);
}

} // namespace
