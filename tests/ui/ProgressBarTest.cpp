// CCeProgressBar: the columns shown for a percentage, never erasing, clamping
// out-of-range percentages, and its lifetime lines.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "tests/ui/BitmapTestSupport.h"
#include "ui/CCeProgressBar.h"
#include "ui/ScreenLayout.h"

namespace {

using bmptest::kUntouched;
using bmptest::TargetSurface;

constexpr uint32_t kBarLook = 0xFF0000; // drawn from 0xF800

// The image has the size of the bar's rectangle, which covers columns 120 to 680 and rows 297 to
// 326.
const std::vector<uint8_t>& BarImage() {
    static const std::vector<uint8_t> image = bmptest::Solid565(561, 30, 0xF800).Encode();
    return image;
}

class ProgressBarTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            bar.Create(rcProgressBar, target.Dc(), BarImage().data(), uint32_t(BarImage().size())),
            1);
        target.Fill(kUntouched); // creating draws nothing; start from a clean screen anyway
    }

    // The number of leading columns of the bar's rectangle that show the bar,
    // checking that each column is drawn over the full height and no further.
    int32_t FilledColumns() const {
        // Counts along one row, 310, until the first column that does not show the bar; the limit
        // is the bar's full width of 561.
        int32_t columns = 0;
        while (columns < 561 && target.Pixel(120 + columns, 310) == kBarLook) {
            ++columns;
        }
        // For each counted column, the first and last rows (297 and 326) must show the bar and the
        // rows next to them (296 and 327) must not. One failure is reported, then the loop stops,
        // so a bad bar does not flood the log.
        for (int32_t x = 120; x < 120 + columns; ++x) {
            if (target.Pixel(x, 297) != kBarLook || target.Pixel(x, 326) != kBarLook ||
                target.Pixel(x, 296) != kUntouched || target.Pixel(x, 327) != kUntouched) {
                ADD_FAILURE() << "column " << x << " not drawn over exactly the bar's height";
                break;
            }
        }
        // Goes on past the bar's right edge at 681, so it finds both a gap in the filled part and
        // drawing outside the rectangle.
        for (int32_t x = 120 + columns; x < 690; ++x) {
            if (target.Pixel(x, 310) != kUntouched) {
                ADD_FAILURE() << "column " << x << " drawn beyond the filled part";
                break;
            }
        }
        EXPECT_EQ(target.Pixel(119, 310), kUntouched);
        return columns;
    }

    TargetSurface target;
    CCeProgressBar bar;
};

struct PercentCase {
    std::string name;
    int32_t percent;
    int32_t columns;
};

// Cases print as their names.
void PrintTo(const PercentCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture with a parameter, so each percentage starts with a new bar on a wiped target.
class ProgressBarPercent : public ProgressBarTest,
                           public testing::WithParamInterface<PercentCase> {};

// The drawn columns and the computed width are checked against the same number, so the two cannot
// drift apart.
TEST_P(ProgressBarPercent, DrawsTheLeftColumns) {
    EXPECT_EQ(bar.Draw(target.Dc(), GetParam().percent), 1);
    EXPECT_EQ(FilledColumns(), GetParam().columns);
    EXPECT_EQ(CCeProgressBar::FilledWidth(561, GetParam().percent), GetParam().columns);
}

// The width is 561 * percent / 100, rounded down: 1 gives 5 (5.61), 33 gives 185 (185.13) and 50
// gives 280 (280.5). The extreme values need the clamp before the multiplication, since 561 times
// INT32_MAX does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Percentages, ProgressBarPercent,
                         testing::Values(PercentCase{"Zero", 0, 0}, PercentCase{"One", 1, 5},
                                         PercentCase{"Half", 50, 280},
                                         PercentCase{"ThirtyThree", 33, 185},
                                         PercentCase{"Full", 100, 561},
                                         PercentCase{"BelowZeroClamped", -5, 0},
                                         PercentCase{"AboveFullClamped", 150, 561},
                                         PercentCase{"MinimumClamped", INT32_MIN, 0},
                                         PercentCase{"MaximumClamped", INT32_MAX, 561}),
                         qxtest::CaseName());

// 40 percent alone would be 224 columns, yet the 336 from before remain. To show a smaller bar, a
// caller has to repaint what lies behind it first.
TEST_F(ProgressBarTest, NeverErasesALargerBar) {
    bar.Draw(target.Dc(), 60);
    bar.Draw(target.Dc(), 40);
    EXPECT_EQ(FilledColumns(), 336); // 561 x 60 / 100
}

// The bar was created with one context and is drawn with another; the one passed to Draw decides.
// (680, 326) is the last pixel of the full bar.
TEST_F(ProgressBarTest, DrawsIntoTheContextItIsGiven) {
    TargetSurface other;
    bar.Draw(other.Dc(), 100);
    EXPECT_EQ(other.Pixel(680, 326), kBarLook);
    EXPECT_EQ(FilledColumns(), 0);
}

// Unlike a button, a bar reports a bad image with 0 from Create. Drawing it afterwards still
// answers 1, so the result of Draw does not tell whether anything appeared.
TEST(ProgressBarCreate, FailsWhenTheImageDoesNotLoad) {
    TargetSurface target;
    CCeProgressBar bar;
    const std::vector<uint8_t> junk(100, 0);
    EXPECT_EQ(bar.Create(rcProgressBar, target.Dc(), junk.data(), uint32_t(junk.size())), 0);
    EXPECT_EQ(bar.Draw(target.Dc(), 100), 1);
    EXPECT_EQ(target.Pixel(400, 310), kUntouched);
}

TEST(ProgressBarLifetime, LogsItsLineThenTheBitmaps) {
    qxtest::DebugCapture capture;
    {
        TargetSurface target;
        CCeProgressBar bar;
        EXPECT_EQ(
            bar.Create(rcProgressBar, target.Dc(), BarImage().data(), uint32_t(BarImage().size())),
            1);
    }
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"CCeProgressBar::~CCeProgressBar()",
                                                         "CCeBitmap::~CCeBitmap ()"}));
}

} // namespace
