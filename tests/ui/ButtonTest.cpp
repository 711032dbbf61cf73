// CCeButton: creation, the hit test's edges for press, release and move, and
// what each answer draws into the button's context.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "tests/ui/BitmapTestSupport.h"
#include "ui/CCeButton.h"
#include "ui/ScreenLayout.h"

namespace {

using bmptest::kUntouched;
using bmptest::TargetSurface;

constexpr uint32_t kNormalLook = 0x00FF00;  // drawn from 0x07E0
constexpr uint32_t kPressedLook = 0xFF0000; // drawn from 0xF800
constexpr const char* kUpLine = "CCeButton::OnLButtonUp ()";

// Built on the first call and kept for the whole run, so the pointer and the size that callers
// fetch in two separate calls belong to the same bytes.
const std::vector<uint8_t>& NormalImage() {
    static const std::vector<uint8_t> image = bmptest::Solid565(118, 55, 0x07E0).Encode();
    return image;
}
const std::vector<uint8_t>& PressedImage() {
    static const std::vector<uint8_t> image = bmptest::Solid565(118, 55, 0xF800).Encode();
    return image;
}

// Counts whole lines equal to the given one; a line that merely contains the text does not count.
size_t CountLines(const qxtest::DebugCapture& capture, const std::string& line) {
    const auto lines = capture.Lines();
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// An OK button at (277, 295)-(395, 350) over an untouched target.
class ButtonTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(button.Create(rcOkButton, target.Dc(), NormalImage().data(),
                                uint32_t(NormalImage().size()), PressedImage().data(),
                                uint32_t(PressedImage().size())),
                  1);
        // Create has already drawn the normal look, so the target is wiped here. From now on
        // kUntouched at Look() proves that a call drew nothing; without the wipe that would look
        // the same as a redraw of the normal image.
        target.Fill(kUntouched);
    }
    // Reads a point well inside the OK button, 23 columns and 25 rows from its top left corner.
    uint32_t Look() const { return target.Pixel(300, 320); }

    // Declared before the button and so destroyed after it: the button goes on drawing into the
    // context it was handed in Create.
    TargetSurface target;
    CCeButton button;
};

// Uses its own objects instead of ButtonTest, whose SetUp wipes the very picture that is checked
// here.
TEST(ButtonCreate, DrawsTheNormalImageIntoItsRectangle) {
    TargetSurface target;
    CCeButton button;
    EXPECT_FALSE(button.IsCreated());
    ASSERT_EQ(button.Create(rcNoButton, target.Dc(), NormalImage().data(),
                            uint32_t(NormalImage().size()), PressedImage().data(),
                            uint32_t(PressedImage().size())),
              1);
    EXPECT_TRUE(button.IsCreated());
    // The right and bottom of the rectangle are exclusive: 445 + 118 = 563 and 295 + 55 = 350, so
    // (562, 349) is the last pixel drawn.
    EXPECT_EQ(target.Pixel(445, 295), kNormalLook);
    EXPECT_EQ(target.Pixel(562, 349), kNormalLook);
    EXPECT_EQ(target.Pixel(444, 295), kUntouched);
    EXPECT_EQ(target.Pixel(563, 349), kUntouched);
    EXPECT_EQ(target.Pixel(445, 350), kUntouched);
}

// One HitTest call on a fresh button. A look of kUntouched means that the call must not draw, and
// upLine tells whether it must log the release line.
struct HitCase {
    std::string name;
    HitTestMode mode;
    int32_t x, y;
    int32_t result;
    uint32_t look; // at the button's inside afterwards
    bool upLine;
};

// Cases print as their names.
void PrintTo(const HitCase& c, std::ostream* os) {
    *os << c.name;
}

class HitTestTable : public ButtonTest, public testing::WithParamInterface<HitCase> {};

TEST_P(HitTestTable, AnswersAndRedraws) {
    const HitCase& c = GetParam();
    // Opened after SetUp, so it sees only what this one HitTest logs.
    qxtest::DebugCapture capture;
    EXPECT_EQ(button.HitTest(c.x, c.y, c.mode), c.result);
    EXPECT_EQ(Look(), c.look);
    EXPECT_EQ(CountLines(capture, kUpLine), c.upLine ? 1u : 0u);
}

// With the button at (277, 295)-(395, 350), a press or release hits for x 278 to 394 and y 296 to
// 349, while a move leaves for x below 277 or above 395, or y below 295 or above 350. Points on
// the edge lines therefore answer 0 in every mode. No case presses first, so the leaving moves
// show that HitTest answers 1 and redraws even when the button was not down.
INSTANTIATE_TEST_SUITE_P(Edges, HitTestTable,
                         testing::Values(
                             // Press and release need a point strictly inside.
                             HitCase{"DownOnLeftEdge", HIT_DOWN, 277, 300, 0, kUntouched, false},
                             HitCase{"DownJustInside", HIT_DOWN, 278, 296, 1, kPressedLook, false},
                             HitCase{"DownOnTopEdge", HIT_DOWN, 300, 295, 0, kUntouched, false},
                             HitCase{"DownOnRightEdge", HIT_DOWN, 395, 320, 0, kUntouched, false},
                             HitCase{"DownOnBottomEdge", HIT_DOWN, 300, 350, 0, kUntouched, false},
                             HitCase{"DownLastInside", HIT_DOWN, 394, 349, 1, kPressedLook, false},
                             HitCase{"DownOutside", HIT_DOWN, 500, 320, 0, kUntouched, false},
                             HitCase{"UpInside", HIT_UP, 300, 320, 1, kNormalLook, true},
                             HitCase{"UpOnEdge", HIT_UP, 277, 320, 0, kUntouched, false},
                             HitCase{"UpOutside", HIT_UP, 600, 100, 0, kUntouched, false},
                             // A move counts as leaving only beyond the edge lines.
                             HitCase{"MoveOnCorner", HIT_MOVE, 395, 350, 0, kUntouched, false},
                             HitCase{"MoveOnTopLeft", HIT_MOVE, 277, 295, 0, kUntouched, false},
                             HitCase{"MoveInside", HIT_MOVE, 300, 320, 0, kUntouched, false},
                             HitCase{"MoveBeyondRight", HIT_MOVE, 396, 350, 1, kNormalLook, true},
                             HitCase{"MoveBeyondLeft", HIT_MOVE, 276, 300, 1, kNormalLook, true},
                             HitCase{"MoveBeyondTop", HIT_MOVE, 300, 294, 1, kNormalLook, true},
                             HitCase{"MoveBeyondBottom", HIT_MOVE, 300, 351, 1, kNormalLook, true}),
                         qxtest::CaseName());

// The move to x = 420 ends in the gap between this button's right edge at 395 and the other
// button's left edge at 445.
TEST_F(ButtonTest, PressThenLeaveShowsNormalAgain) {
    ASSERT_EQ(button.HitTest(300, 320, HIT_DOWN), 1);
    EXPECT_EQ(Look(), kPressedLook);
    ASSERT_EQ(button.HitTest(420, 320, HIT_MOVE), 1);
    EXPECT_EQ(Look(), kNormalLook);
}

TEST_F(ButtonTest, DrawPressedAndOnLButtonUpDrawTheirImages) {
    button.DrawPressed();
    EXPECT_EQ(Look(), kPressedLook);
    qxtest::DebugCapture capture;
    button.OnLButtonUp();
    EXPECT_EQ(Look(), kNormalLook);
    EXPECT_EQ(CountLines(capture, kUpLine), 1u);
}

// Both points must answer 0 even for a move, so the answer cannot rest on the rectangle alone. The
// two draw calls have no context or images to work with and only have to return.
TEST(ButtonNotCreated, IsNeverHitAndDrawsNothing) {
    CCeButton button;
    for (HitTestMode mode : {HIT_DOWN, HIT_UP, HIT_MOVE}) {
        EXPECT_EQ(button.HitTest(300, 320, mode), 0);
        EXPECT_EQ(button.HitTest(-1, -1, mode), 0);
    }
    button.DrawPressed();
    button.OnLButtonUp();
}

// The result 1 tells that the button exists, not that its images loaded. The hit test goes by the
// rectangle, so a button without pictures still answers a press.
TEST(ButtonCreate, BrokenImagesStillMakeAButtonThatDrawsNothing) {
    TargetSurface target;
    CCeButton button;
    const std::vector<uint8_t> junk(64, 0x42);
    EXPECT_EQ(
        button.Create(rcOkButton, target.Dc(), junk.data(), uint32_t(junk.size()), nullptr, 0), 1);
    EXPECT_TRUE(button.IsCreated());
    EXPECT_EQ(button.HitTest(300, 320, HIT_DOWN), 1);
    EXPECT_EQ(target.Pixel(300, 320), kUntouched);
}

TEST(ButtonLifetime, DestroysBothImages) {
    qxtest::DebugCapture capture;
    {
        TargetSurface target;
        CCeButton button;
        EXPECT_EQ(button.Create(rcOkButton, target.Dc(), NormalImage().data(),
                                uint32_t(NormalImage().size()), PressedImage().data(),
                                uint32_t(PressedImage().size())),
                  1);
    }
    EXPECT_EQ(CountLines(capture, "CCeBitmap::~CCeBitmap ()"), 2u);
}

} // namespace
