// Fonts and DrawText on the host: what reaches the renderer, and the pixels the
// FreeType renderer puts into a bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "platform/host/gui/HostGdi.h"
#include "platform/sim/DeviceConfig.h"

namespace {

using platform::BitmapObject;
using platform::Rect;

// Written to each pixel before drawing, so a pixel that holds another value was touched by the
// text. It differs from the text colours used here, so that both solid and blended pixels show up
// as changes.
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
    // u16string::copy adds no terminator, so the name ends where it should only if the rest of
    // faceName is already zero.
    face.copy(font.faceName, face.size());
    return font;
}

// A memory context with its own bitmap filled with kBackground, and a font.
class TextCanvas {
public:
    TextCanvas(int32_t width, int32_t height, const platform::LogFont& font = MessageFont()) {
        dc_ = platform::CreateCompatibleDC(nullptr);
        bitmapHandle_ = platform::CreateCompatibleBitmap(dc_, width, height);
        // SelectObject hands back the object it displaces. Both displaced objects are kept,
        // because the destructor has to put them back.
        oldBitmap_ = platform::SelectObject(dc_, bitmapHandle_);
        font_ = platform::CreateFontIndirect(font);
        oldFont_ = platform::SelectObject(dc_, font_);
        // A second view of the same bitmap that gives access to its pixels. It owns nothing and is
        // valid only until the destructor deletes bitmapHandle_.
        bitmap_ = dynamic_cast<BitmapObject*>(bitmapHandle_);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                bitmap_->SetPixel(x, y, kBackground);
            }
        }
        // Cleared after the fill, so that a dirty flag seen by a test comes from the drawing and
        // not from the preparation.
        bitmap_->dirty = false;
        platform::SetBkMode(dc_, platform::kBkTransparent);
        // White reads the same as 0x00BBGGRR and as 0x00RRGGBB, so tests that keep this colour can
        // count kWhite in the bitmap without swapping bytes.
        platform::SetTextColor(dc_, 0x00FFFFFF);
    }
    // The order matters: GDI objects must not be deleted while a context has them selected. The
    // old font and bitmap therefore go back in first, then the own objects are deleted, and the
    // context goes last.
    ~TextCanvas() {
        platform::SelectObject(dc_, oldFont_);
        platform::SelectObject(dc_, oldBitmap_);
        platform::DeleteObject(font_);
        platform::DeleteObject(bitmapHandle_);
        platform::DeleteDC(dc_);
    }
    // A copy would hold the same handles, and both destructors would delete them.
    TextCanvas(const TextCanvas&) = delete;
    TextCanvas& operator=(const TextCanvas&) = delete;

    // The length -1 makes the text run to its terminating zero. The rectangle is taken by value,
    // so whatever DrawText writes into it is dropped and the caller can go on using its own for
    // the pixel checks. The result is the text height in pixels.
    int32_t Draw(const char16_t* text, Rect rect, uint32_t format) {
        return platform::DrawText(dc_, text, -1, &rect, format);
    }
    platform::DcHandle Dc() const { return dc_; }
    BitmapObject& Bitmap() const { return *bitmap_; }

    // Pixels that differ from the background inside [top, bottom) of the rows.
    int32_t ChangedInRows(int32_t top, int32_t bottom) const {
        int32_t count = 0;
        // The rows are clamped to the bitmap, so a caller may pass a range that reaches past its
        // edges.
        for (int32_t y = std::max(top, 0); y < std::min(bottom, bitmap_->height); ++y) {
            for (int32_t x = 0; x < bitmap_->width; ++x) {
                count += bitmap_->Pixel(x, y) != kBackground ? 1 : 0;
            }
        }
        return count;
    }
    // Right and bottom are exclusive, as in GDI. Only pixels of the bitmap are visited, so a
    // rectangle may hang over the edge: for {200, 90, 400, 300} on a 240 by 120 bitmap, everything
    // but the lower right 40 by 30 pixels is checked.
    int32_t ChangedOutside(const Rect& rect) const {
        int32_t count = 0;
        for (int32_t y = 0; y < bitmap_->height; ++y) {
            for (int32_t x = 0; x < bitmap_->width; ++x) {
                const bool inside =
                    x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                count += !inside && bitmap_->Pixel(x, y) != kBackground ? 1 : 0;
            }
        }
        return count;
    }
    // Counts exact matches of a 0x00RRGGBB value. Blended edge pixels do not match the text
    // colour, so the result covers only pixels that took it fully.
    int32_t CountPixels(uint32_t rgb) const {
        int32_t count = 0;
        for (int32_t y = 0; y < bitmap_->height; ++y) {
            for (int32_t x = 0; x < bitmap_->width; ++x) {
                count += bitmap_->Pixel(x, y) == rgb ? 1 : 0;
            }
        }
        return count;
    }

private:
    platform::DcHandle dc_ = nullptr;
    platform::BitmapHandle bitmapHandle_ = nullptr;
    platform::GdiHandle oldBitmap_ = nullptr;
    platform::FontHandle font_ = nullptr;
    platform::GdiHandle oldFont_ = nullptr;
    BitmapObject* bitmap_ = nullptr;
};

// The height of one line of the message font.
int32_t LineHeight() {
    TextCanvas canvas(200, 100);
    // Without the word-break flag and without a line feed the text is one line, so the returned
    // height is the line height. Other tests use it as their unit instead of a fixed number, which
    // would depend on the installed font.
    return canvas.Draw(u"A", {0, 0, 200, 100}, 0);
}

// ---------------------------------------------------------------------------
// What DrawText hands to the renderer.

struct RendererCall {
    // Counts every call, while the fields below keep only the arguments of the latest one.
    int calls = 0;
    platform::LogFont font;
    uint32_t rgb = 0;
    std::u16string text;
    Rect rect;
    uint32_t format = 0;
};

// Stands in for the FreeType renderer and draws nothing. The host takes ownership of the renderer
// through a unique_ptr, so the arguments are written to a RendererCall that belongs to the
// fixture, where the test can still read them.
class RecordingRenderer : public platform::host::TextRenderer {
public:
    explicit RecordingRenderer(RendererCall& call) : call_(call) {}
    int32_t DrawText(BitmapObject&, const platform::LogFont& font, uint32_t rgb,
                     std::u16string_view text, Rect& rect, uint32_t format) override {
        ++call_.calls;
        call_.font = font;
        call_.rgb = rgb;
        // Copied into a string of its own, because the view is only good for the duration of the
        // call.
        call_.text = std::u16string(text);
        call_.rect = rect;
        call_.format = format;
        // An arbitrary height that lets the tests see that platform::DrawText returns the
        // renderer's result unchanged.
        return 42;
    }

private:
    // The referenced record must outlive this renderer. DrawTextForwardingTest sees to that by
    // replacing the renderer in TearDown, before its member is destroyed.
    RendererCall& call_;
};

class DrawTextForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::host::SetTextRenderer(std::make_unique<RecordingRenderer>(call));
    }
    // The renderer is set for the whole process. Left in place, it would keep a reference to a
    // destroyed `call` and would also catch the drawing of later tests.
    void TearDown() override { platform::host::SetTextRenderer(nullptr); }
    RendererCall call;
};

TEST_F(DrawTextForwardingTest, PassesFontColourTextAndFlags) {
    TextCanvas canvas(50, 50, MessageFont(-30));
    // The context takes blue in the high byte and the renderer gets red there: blue 33, green 22,
    // red 11 arrive as 0x00112233.
    platform::SetTextColor(canvas.Dc(), 0x00332211); // 0x00BBGGRR
    Rect rect{1, 2, 30, 40};
    // A length of 3 passes on only "abc" of the six characters, and 42 is the recorder's fixed
    // result.
    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"abcdef", 3, &rect, platform::kDtWordBreak), 42);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.font.height, -30);
    EXPECT_EQ(call.font.weight, 700);
    EXPECT_EQ(std::u16string(call.font.faceName), u"아리따SB");
    EXPECT_EQ(call.rgb, 0x00112233u);
    EXPECT_EQ(call.text, u"abc");
    EXPECT_EQ(call.rect.right, 30);
    EXPECT_EQ(call.format, platform::kDtWordBreak);

    // With -1 the whole string goes to the renderer in one piece. The line feed is still in it, so
    // splitting into lines is the renderer's work.
    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"whole\ntext", -1, &rect, 0), 42);
    EXPECT_EQ(call.text, u"whole\ntext");
}

// A missing context, text or rectangle gives 0 before the renderer is reached, which the call
// count of zero shows.
TEST_F(DrawTextForwardingTest, RefusesMissingArguments) {
    TextCanvas canvas(10, 10);
    Rect rect{0, 0, 10, 10};
    EXPECT_EQ(platform::DrawText(nullptr, u"a", -1, &rect, 0), 0);
    EXPECT_EQ(platform::DrawText(canvas.Dc(), nullptr, -1, &rect, 0), 0);
    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"a", -1, nullptr, 0), 0);
    EXPECT_EQ(call.calls, 0);
}

TEST(TextStateTest, ModeAndColourReturnThePreviousValues) {
    // The canvas constructor has set transparent mode and white, and these are the first previous
    // values expected below.
    TextCanvas canvas(10, 10);
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), platform::kBkOpaque), platform::kBkTransparent);
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), platform::kBkTransparent), platform::kBkOpaque);
    // 7 is not a background mode. The result 0 marks the refusal, as it does for a null context.
    EXPECT_EQ(platform::SetBkMode(canvas.Dc(), 7), 0);
    EXPECT_EQ(platform::SetBkMode(nullptr, platform::kBkOpaque), 0);
    EXPECT_EQ(platform::SetTextColor(canvas.Dc(), 0x000000FF), 0x00FFFFFFu);
    EXPECT_EQ(platform::SetTextColor(canvas.Dc(), 0), 0x000000FFu);
    // 0 is a valid colour (black), so failure is reported as 0xFFFFFFFF, which no 0x00BBGGRR value
    // can equal.
    EXPECT_EQ(platform::SetTextColor(nullptr, 0), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Pixels drawn by the FreeType renderer (needs a Korean font, fonts-nanum).

TEST(DrawTextPixelsTest, StaysInsideItsRectangle) {
    struct Row {
        const char* name;
        const char16_t* text;
        Rect rect;
        uint32_t format;
    };
    // Each row makes the text overflow in another way: to the right, below, through one long word,
    // or past the bitmap itself. In the last row only 40 by 30 pixels of the rectangle lie on the
    // 240 by 120 bitmap.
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
        // Without this check a renderer that drew nothing at all would pass the clipping check
        // above.
        EXPECT_GT(canvas.CountPixels(kWhite), 0);
        EXPECT_TRUE(canvas.Bitmap().dirty);
    }
}

TEST(DrawTextPixelsTest, AntiAliasedAndTransparent) {
    TextCanvas canvas(240, 60);
    const Rect rect{0, 0, 240, 60};
    canvas.Draw(u"오류 Error", rect, 0);
    const int32_t white = canvas.CountPixels(kWhite);
    const int32_t changed = canvas.ChangedInRows(0, 60);
    EXPECT_GT(white, 0);
    // White counts only fully covered pixels and changed counts the blended ones too, so a
    // renderer without anti-aliasing would make the two equal.
    EXPECT_GT(changed, white) << "edge pixels are blended";
    // The limit is 7200 of 14400 pixels. A renderer that filled the rectangle behind the glyphs
    // would go over it.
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
    // The height stays at one line although the text is wider than 80 pixels. The excess is cut at
    // the right edge, as the ChangedOutside check confirms.
    EXPECT_EQ(unwrapped.Draw(text, rect, 0), line);
    EXPECT_EQ(unwrapped.ChangedInRows(line, 4 * line + 10), 0) << "flags 0 does not wrap";
    EXPECT_EQ(unwrapped.ChangedOutside(rect), 0);
}

TEST(DrawTextPixelsTest, LineBreaksGiveTheTextHeight) {
    const int32_t line = LineHeight();
    struct Row {
        const char* name;
        const char16_t* text;
        uint32_t format;
        int32_t minLines;
        int32_t maxLines;
    };
    const Row rows[] = {
        {"LineFeed", u"A\nB", 0, 2, 2},
        {"CarriageReturnLineFeedIsOneBreak", u"A\r\nB", 0, 2, 2},
        {"EmptyLineBetween", u"A\n\nB", 0, 3, 3},
        {"WordBreakAlsoAtLineFeeds", u"A\nB", platform::kDtWordBreak, 2, 2},
        // A 24-pixel W is about 20 pixels wide: three to five fit into 80 pixels.
        {"LongWordBrokenByCharacters", u"WWWWWWWWWWWW", platform::kDtWordBreak, 3, 4},
        {"LongWordNotBrokenWithoutWordBreak", u"WWWWWWWWWWWW", 0, 1, 1},
        {"Empty", u"", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextCanvas canvas(100, 100);
        const int32_t height = canvas.Draw(row.text, {0, 0, 80, 100}, row.format);
        EXPECT_GE(height, row.minLines * line);
        EXPECT_LE(height, row.maxLines * line);
    }
}

// Draws a sample with the device's font setting `font`, and gives the pixels.
std::vector<uint32_t> DrawWithConfiguredFont(const std::string& font) {
    // The device configuration is shared by the whole process, so it is saved here and put back
    // once the sample is drawn. The new font must be in place before the canvas makes its font and
    // draws.
    const platform::sim::DeviceConfig saved = platform::sim::CurrentDeviceConfig();
    platform::sim::DeviceConfig config = saved;
    config.font = font;
    platform::sim::SetCurrentDeviceConfig(config);
    TextCanvas canvas(160, 40);
    canvas.Draw(u"가나 Wi", {0, 0, 160, 40}, 0);
    platform::sim::SetCurrentDeviceConfig(saved);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < canvas.Bitmap().height; ++y) {
        for (int32_t x = 0; x < canvas.Bitmap().width; ++x) {
            // Row by row from the top, so two results are equal only if each of the 160 by 40
            // pixels is the same.
            pixels.push_back(canvas.Bitmap().Pixel(x, y));
        }
    }
    return pixels;
}

TEST(DrawTextPixelsTest, ConfiguredFontFileIsUsed) {
    const std::string coding = "/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf";
    if (!std::filesystem::exists(coding)) {
        GTEST_SKIP() << coding << " is not installed";
    }
    // If the setting were ignored, both calls would draw the same picture.
    EXPECT_NE(DrawWithConfiguredFont(coding), DrawWithConfiguredFont(""));
}

TEST(DrawTextPixelsTest, UnreadableConfiguredFontFallsBackToTheSystemFont) {
    EXPECT_EQ(DrawWithConfiguredFont("/nonexistent/font-file.ttf"), DrawWithConfiguredFont(""));
}

} // namespace
