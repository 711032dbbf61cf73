// The host's DrawText: what it hands to its text renderer, and the FreeType
// renderer marking what it drew on for the display.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Gdi.h"
#include "platform/host/gui/HostGdi.h"

namespace {

using platform::BitmapObject;
using platform::Rect;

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

// A memory context with a host surface of its own (what CreateCompatibleBitmap
// makes) and a font.
class HostCanvas {
public:
    HostCanvas(int32_t width, int32_t height, const platform::LogFont& font = MessageFont()) {
        dc_ = platform::CreateCompatibleDC(nullptr);
        bitmapHandle_ = platform::CreateCompatibleBitmap(dc_, width, height);
        oldBitmap_ = platform::SelectObject(dc_, bitmapHandle_);
        font_ = platform::CreateFontIndirect(font);
        oldFont_ = platform::SelectObject(dc_, font_);
        bitmap_ = dynamic_cast<BitmapObject*>(bitmapHandle_);
        bitmap_->dirty = false;
        platform::SetBkMode(dc_, platform::kBkTransparent);
        platform::SetTextColor(dc_, 0x00FFFFFF);
    }
    ~HostCanvas() {
        platform::SelectObject(dc_, oldFont_);
        platform::SelectObject(dc_, oldBitmap_);
        platform::DeleteObject(font_);
        platform::DeleteObject(bitmapHandle_);
        platform::DeleteDC(dc_);
    }
    HostCanvas(const HostCanvas&) = delete;
    HostCanvas& operator=(const HostCanvas&) = delete;

    platform::DcHandle Dc() const { return dc_; }
    BitmapObject& Bitmap() const { return *bitmap_; }

private:
    platform::DcHandle dc_ = nullptr;
    platform::BitmapHandle bitmapHandle_ = nullptr;
    platform::GdiHandle oldBitmap_ = nullptr;
    platform::FontHandle font_ = nullptr;
    platform::GdiHandle oldFont_ = nullptr;
    BitmapObject* bitmap_ = nullptr;
};

struct RendererCall {
    int calls = 0;
    platform::LogFont font;
    uint32_t rgb = 0;
    std::u16string text;
    Rect rect;
    uint32_t format = 0;
};

class RecordingRenderer : public platform::host::TextRenderer {
public:
    explicit RecordingRenderer(RendererCall& call) : call_(call) {}
    int32_t DrawText(BitmapObject&, const platform::LogFont& font, uint32_t rgb,
                     std::u16string_view text, Rect& rect, uint32_t format) override {
        ++call_.calls;
        call_.font = font;
        call_.rgb = rgb;
        call_.text = std::u16string(text);
        call_.rect = rect;
        call_.format = format;
        return 42;
    }

private:
    RendererCall& call_;
};

class DrawTextForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::host::SetTextRenderer(std::make_unique<RecordingRenderer>(call));
    }
    void TearDown() override { platform::host::SetTextRenderer(nullptr); }
    RendererCall call;
};

TEST_F(DrawTextForwardingTest, PassesFontColourTextAndFlags) {
    HostCanvas canvas(50, 50, MessageFont(-30));
    platform::SetTextColor(canvas.Dc(), 0x00332211); // 0x00BBGGRR
    Rect rect{1, 2, 30, 40};
    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"abcdef", 3, &rect, platform::kDtWordBreak), 42);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.font.height, -30);
    EXPECT_EQ(call.font.weight, 700);
    EXPECT_EQ(std::u16string(call.font.faceName), u"아리따SB");
    EXPECT_EQ(call.rgb, 0x00112233u);
    EXPECT_EQ(call.text, u"abc");
    EXPECT_EQ(call.rect.right, 30);
    EXPECT_EQ(call.format, platform::kDtWordBreak);

    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"whole\ntext", -1, &rect, 0), 42);
    EXPECT_EQ(call.text, u"whole\ntext");
}

TEST_F(DrawTextForwardingTest, RefusesMissingArguments) {
    HostCanvas canvas(10, 10);
    Rect rect{0, 0, 10, 10};
    EXPECT_EQ(platform::DrawText(nullptr, u"a", -1, &rect, 0), 0);
    EXPECT_EQ(platform::DrawText(canvas.Dc(), nullptr, -1, &rect, 0), 0);
    EXPECT_EQ(platform::DrawText(canvas.Dc(), u"a", -1, nullptr, 0), 0);
    EXPECT_EQ(call.calls, 0);
}

// The headless display saves a screen again only when something drew on it.
TEST(DrawTextPixelsTest, MarksTheBitmapChangedOnlyWhenAGlyphIsDrawn) {
    HostCanvas canvas(240, 120);
    Rect outside{300, 300, 400, 400};
    platform::DrawText(canvas.Dc(), u"알림 Notice", -1, &outside, 0);
    EXPECT_FALSE(canvas.Bitmap().dirty);
    Rect inside{20, 20, 200, 50};
    platform::DrawText(canvas.Dc(), u"알림 Notice", -1, &inside, 0);
    EXPECT_TRUE(canvas.Bitmap().dirty);
}

} // namespace
