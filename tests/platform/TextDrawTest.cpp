// Fonts and DrawText: the text state of a context, and the pixels the text
// renderer puts into a bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "platform/sim/DeviceConfig.h"
#include "tests/support/MemorySurface.h"
#include "tests/support/TestNames.h"

namespace {

using platform::Rect;

constexpr uint32_t kBackground = 0x00102030; // 0x00RRGGBB
constexpr uint32_t kWhite = 0x00FFFFFF;

// The message font as the upgrade screen makes it.
platform::LogFont MessageFont(int32_t height = 24) {
    platform::LogFont font;
    font.height = height;
    font.weight = 700;
    font.charSet = 1;
    font.quality = 4;
    const std::u16string face = u"아리따SB";
    face.copy(font.faceName, face.size());
    return font;
}

// A drawing target filled with kBackground, with the font selected, the
// background mode transparent and the text white.
class TextCanvas : public qxtest::MemorySurface {
public:
    TextCanvas(int32_t width, int32_t height, const platform::LogFont& font = MessageFont())
        : MemorySurface(width, height) {
        font_ = platform::CreateFontIndirect(font);
        oldFont_ = platform::SelectObject(Dc(), font_);
        Fill(kBackground);
        platform::SetBkMode(Dc(), platform::kBkTransparent);
        platform::SetTextColor(Dc(), 0x00FFFFFF);
    }
    ~TextCanvas() {
        platform::SelectObject(Dc(), oldFont_);
        platform::DeleteObject(font_);
    }
    TextCanvas(const TextCanvas&) = delete;
    TextCanvas& operator=(const TextCanvas&) = delete;

    int32_t Draw(const char16_t* text, Rect rect, uint32_t format) {
        return platform::DrawText(Dc(), text, -1, &rect, format);
    }

    // Pixels that differ from the background inside [top, bottom) of the rows.
    int32_t ChangedInRows(int32_t top, int32_t bottom) const {
        int32_t count = 0;
        for (int32_t y = std::max(top, 0); y < std::min(bottom, Height()); ++y) {
            for (int32_t x = 0; x < Width(); ++x) {
                count += Pixel(x, y) != kBackground ? 1 : 0;
            }
        }
        return count;
    }
    int32_t ChangedOutside(const Rect& rect) const {
        int32_t count = 0;
        for (int32_t y = 0; y < Height(); ++y) {
            for (int32_t x = 0; x < Width(); ++x) {
                const bool inside =
                    x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                count += !inside && Pixel(x, y) != kBackground ? 1 : 0;
            }
        }
        return count;
    }
    int32_t CountPixels(uint32_t rgb) const {
        int32_t count = 0;
        for (int32_t y = 0; y < Height(); ++y) {
            for (int32_t x = 0; x < Width(); ++x) {
                count += Pixel(x, y) == rgb ? 1 : 0;
            }
        }
        return count;
    }

private:
    platform::FontHandle font_ = nullptr;
    platform::GdiHandle oldFont_ = nullptr;
};

// The height of one line of the message font.
int32_t LineHeight() {
    TextCanvas canvas(200, 100);
    return canvas.Draw(u"A", {0, 0, 200, 100}, 0);
}

TEST(TextStateTest, ModeAndColourReturnThePreviousValues) {
    TextCanvas canvas(10, 10);
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), platform::kBkOpaque), platform::kBkTransparent);
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), platform::kBkTransparent), platform::kBkOpaque);
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), 7), 0);
    EXPECT_EQ(platform::SetBkMode(nullptr, platform::kBkOpaque), 0);
    EXPECT_EQ(platform::SetTextColor(canvas.Dc(), 0x000000FF), 0x00FFFFFFu);
    EXPECT_EQ(platform::SetTextColor(canvas.Dc(), 0), 0x000000FFu);
    EXPECT_EQ(platform::SetTextColor(nullptr, 0), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Pixels drawn by the text renderer (needs a Korean font: fonts-nanum on the host).

TEST(DrawTextPixelsTest, StaysInsideItsRectangle) {
    struct Row {
        const char* name;
        const char16_t* text;
        Rect rect;
        uint32_t format;
    };
    const Row rows[] = {
        {"Title", u"알림 Notice", {20, 20, 200, 50}, 0},
        {"TitleWiderThanItsRectangle",
         u"업그레이드에 실패하였습니다. 업그레이드",
         {20, 20, 120, 50},
         0},
        {"BodyTallerThanItsRectangle",
         u"SD카드에 업그레이드 파일이\n존재하지 않습니다.\n올바른 SD카드를 삽입해 주십시오.",
         {30, 10, 150, 60},
         platform::kDtWordBreak},
        {"LongWordBrokenByCharacters",
         u"WWWWWWWWWWWWWWWWWWWWWWWW",
         {10, 10, 80, 110},
         platform::kDtWordBreak},
        {"RectangleOverTheBitmapEdge", u"가나다라마바사", {200, 90, 400, 300}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextCanvas canvas(240, 120);
        canvas.Draw(row.text, row.rect, row.format);
        EXPECT_EQ(canvas.ChangedOutside(row.rect), 0);
        EXPECT_GT(canvas.CountPixels(kWhite), 0);
    }
}

TEST(DrawTextPixelsTest, AntiAliasedAndTransparent) {
    TextCanvas canvas(240, 60);
    const Rect rect{0, 0, 240, 60};
    canvas.Draw(u"오류 Error", rect, 0);
    const int32_t white = canvas.CountPixels(kWhite);
    const int32_t changed = canvas.ChangedInRows(0, 60);
    EXPECT_GT(white, 0);
    EXPECT_GT(changed, white) << "edge pixels are blended";
    EXPECT_LT(changed, 240 * 60 / 2) << "the background between glyphs is kept";
}

TEST(DrawTextPixelsTest, UsesTheContextsTextColour) {
    TextCanvas canvas(120, 40);
    platform::SetTextColor(canvas.Dc(), 0x000000FF); // red as 0x00BBGGRR
    canvas.Draw(u"가나", {0, 0, 120, 40}, 0);
    EXPECT_GT(canvas.CountPixels(0x00FF0000), 0);
    EXPECT_EQ(canvas.CountPixels(kWhite), 0);
}

TEST(DrawTextPixelsTest, WordBreakPutsTheSecondWordOnALowerLine) {
    const int32_t line = LineHeight();
    ASSERT_GT(line, 0);
    // Wide enough for one word, not for two.
    const Rect rect{0, 0, 80, 4 * line};
    const char16_t* text = u"오류 오류";
    TextCanvas wrapped(100, 4 * line + 10);
    EXPECT_EQ(wrapped.Draw(text, rect, platform::kDtWordBreak), 2 * line);
    EXPECT_GT(wrapped.ChangedInRows(0, line), 0);
    EXPECT_GT(wrapped.ChangedInRows(line, 2 * line), 0);

    TextCanvas unwrapped(100, 4 * line + 10);
    EXPECT_EQ(unwrapped.Draw(text, rect, 0), line);
    EXPECT_EQ(unwrapped.ChangedInRows(line, 4 * line + 10), 0) << "flags 0 does not wrap";
    EXPECT_EQ(unwrapped.ChangedOutside(rect), 0);
}

struct LineBreakCase {
    const char* name;
    const char16_t* text;
    uint32_t format;
    int32_t minLines;
    int32_t maxLines;
};

class DrawTextLineBreaks : public testing::TestWithParam<LineBreakCase> {};

TEST_P(DrawTextLineBreaks, GiveTheTextHeight) {
    const LineBreakCase& c = GetParam();
    const int32_t line = LineHeight();
    TextCanvas canvas(100, 100);
    const int32_t height = canvas.Draw(c.text, {0, 0, 80, 100}, c.format);
    EXPECT_GE(height, c.minLines * line);
    EXPECT_LE(height, c.maxLines * line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DrawTextLineBreaks,
    testing::Values(
        LineBreakCase{"LineFeed", u"A\nB", 0, 2, 2},
        LineBreakCase{"CarriageReturnLineFeedIsOneBreak", u"A\r\nB", 0, 2, 2},
        LineBreakCase{"EmptyLineBetween", u"A\n\nB", 0, 3, 3},
        LineBreakCase{"WordBreakAlsoAtLineFeeds", u"A\nB", platform::kDtWordBreak, 2, 2},
        // A 24-pixel W is about 20 pixels wide: three to five fit into 80 pixels.
        LineBreakCase{"LongWordBrokenByCharacters", u"WWWWWWWWWWWW", platform::kDtWordBreak, 3, 4},
        LineBreakCase{"LongWordNotBrokenWithoutWordBreak", u"WWWWWWWWWWWW", 0, 1, 1},
        LineBreakCase{"Empty", u"", 0, 0, 0}),
    qxtest::CaseName());

// Draws a sample with the device's font setting `font`, and gives the pixels.
std::vector<uint32_t> DrawWithConfiguredFont(const std::string& font) {
    const platform::sim::DeviceConfig saved = platform::sim::CurrentDeviceConfig();
    platform::sim::DeviceConfig config = saved;
    config.font = font;
    platform::sim::SetCurrentDeviceConfig(config);
    TextCanvas canvas(160, 40);
    canvas.Draw(u"가나 Wi", {0, 0, 160, 40}, 0);
    platform::sim::SetCurrentDeviceConfig(saved);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < canvas.Height(); ++y) {
        for (int32_t x = 0; x < canvas.Width(); ++x) {
            pixels.push_back(canvas.Pixel(x, y));
        }
    }
    return pixels;
}

TEST(DrawTextPixelsTest, ConfiguredFontFileIsUsed) {
    const std::string coding = "/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf";
    if (!std::filesystem::exists(coding)) {
        GTEST_SKIP() << coding << " is not installed";
    }
    EXPECT_NE(DrawWithConfiguredFont(coding), DrawWithConfiguredFont(""));
}

TEST(DrawTextPixelsTest, UnreadableConfiguredFontFallsBackToTheSystemFont) {
    EXPECT_EQ(DrawWithConfiguredFont("/nonexistent/font-file.ttf"), DrawWithConfiguredFont(""));
}

} // namespace
