// The host's bitmaps from inside: a DIB section's pixel and row readers agree,
// writing a pixel converts back into the section's format, and drawing marks a
// bitmap changed for the display.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Gdi.h"
#include "platform/host/gui/HostGdi.h"
#include "tests/platform/DibFormats.h"
#include "tests/support/TestNames.h"
#include "tools/common/Lcg.h"

namespace {

using dibtest::Info;
using dibtest::kMask565;
using dibtest::Section;
using platform::BitmapInfo;
using platform::BitmapObject;

constexpr uint32_t kUntouched = 0x00123456;

BitmapObject& Bitmap(const Section& section) {
    return *dynamic_cast<BitmapObject*>(section.Handle());
}

// A host surface of its own (what CreateCompatibleBitmap makes), filled with kUntouched.
class HostSurface {
public:
    HostSurface(int32_t width, int32_t height) {
        dc_ = platform::CreateCompatibleDC(nullptr);
        handle_ = platform::CreateCompatibleBitmap(dc_, width, height);
        previous_ = platform::SelectObject(dc_, handle_);
        bitmap_ = dynamic_cast<BitmapObject*>(handle_);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                bitmap_->SetPixel(x, y, kUntouched);
            }
        }
        bitmap_->dirty = false;
    }
    ~HostSurface() {
        platform::SelectObject(dc_, previous_);
        platform::DeleteDC(dc_);
        platform::DeleteObject(handle_);
    }
    HostSurface(const HostSurface&) = delete;
    HostSurface& operator=(const HostSurface&) = delete;

    platform::DcHandle Dc() const { return dc_; }
    uint32_t Pixel(int32_t x, int32_t y) const { return bitmap_->Pixel(x, y); }
    bool Dirty() const { return bitmap_->dirty; }

private:
    platform::DcHandle dc_ = nullptr;
    platform::BitmapHandle handle_ = nullptr;
    platform::GdiHandle previous_ = nullptr;
    BitmapObject* bitmap_ = nullptr;
};

class DibPixelTest : public testing::TestWithParam<dibtest::PixelCase> {};

// Whole rows (as a block transfer converts them) read as the pixels do, in
// every format: a section of odd width full of seeded bytes, read row by row
// and copied onto a surface at an offset that clips it.
TEST_P(DibPixelTest, RowsAndBlockTransfersReadAsPixels) {
    BitmapInfo info = GetParam().info;
    info.header.width = 13;
    info.header.height = 3;
    Section section(info);
    ASSERT_TRUE(section.Valid());
    const size_t stride = ((size_t{info.header.bitCount} * 13 + 31) & ~size_t{31}) / 8;
    const std::vector<uint8_t> bytes = tools::LcgBytes(stride * 3, info.header.bitCount);
    std::memcpy(section.Bits(), bytes.data(), bytes.size());
    const BitmapObject& dib = Bitmap(section);
    EXPECT_EQ(dib.BitsPerPixel(), info.header.bitCount);
    for (int32_t y = 0; y < 3; ++y) {
        std::vector<uint32_t> row(15, kUntouched);
        dib.ReadRow(0, y, 13, row.data() + 1);
        EXPECT_EQ(row[0], kUntouched);
        EXPECT_EQ(row[14], kUntouched);
        for (int32_t x = 0; x < 13; ++x) {
            EXPECT_EQ(row[x + 1], dib.Pixel(x, y)) << "x " << x << " y " << y;
        }
    }
    uint32_t outside[3] = {kUntouched, kUntouched, kUntouched};
    dib.ReadRow(12, 1, 3, outside); // runs past the right edge: 0 there, as Pixel gives
    EXPECT_EQ(outside[0], dib.Pixel(12, 1));
    EXPECT_EQ(outside[1], 0u);
    EXPECT_EQ(outside[2], 0u);

    HostSurface target(16, 4);
    ASSERT_TRUE(platform::BitBlt(target.Dc(), 5, 2, 13, 3, section.Dc(), 0, 0, platform::kSrcCopy));
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const bool copied = x >= 5 && y >= 2;
            EXPECT_EQ(target.Pixel(x, y), copied ? dib.Pixel(x - 5, y - 2) : kUntouched)
                << "x " << x << " y " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DibPixelTest, testing::ValuesIn(dibtest::kPixelCases),
                         qxtest::CaseName());

TEST(DibSection, SetPixelConvertsBack) {
    Section rgb565(Info(2, 2, 16, 3, {kMask565[0], kMask565[1], kMask565[2]}));
    ASSERT_TRUE(rgb565.Valid());
    Bitmap(rgb565).SetPixel(1, 0, 0xFF00FF); // top row: the second in memory
    const size_t stride = 4;
    EXPECT_EQ(rgb565.Bits()[stride + 2], 0x1F);
    EXPECT_EQ(rgb565.Bits()[stride + 3], 0xF8);
    EXPECT_EQ(Bitmap(rgb565).Pixel(1, 0), 0xFF00FFu);

    // A palette picture takes the nearest entry.
    Section palette(Info(3, 1, 8, 0, {0x000000, 0xFF0000, 0x0000FF}));
    ASSERT_TRUE(palette.Valid());
    Bitmap(palette).SetPixel(2, 0, 0x1010F0);
    EXPECT_EQ(palette.Bits()[2], 2);
    EXPECT_TRUE(Bitmap(palette).dirty);
}

// A section is read and written through its format, never as a 32-bit surface.
TEST(DibSection, OffersNoSurfaceRows) {
    Section section(Info(561, 30, 16, 3, {kMask565[0], kMask565[1], kMask565[2]}));
    ASSERT_TRUE(section.Valid());
    EXPECT_EQ(Bitmap(section).Row(0), nullptr);
}

// The display presents a bitmap again only when drawing changed it.
TEST(TransparentImageTest, MarksTheTargetChangedOnlyWhenItDraws) {
    Section source(Info(4, 4, 24));
    ASSERT_TRUE(source.Valid());
    HostSurface target(16, 16);
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 0, 4, source.Dc(), 0, 0, 4, 4, 0xFF00FF));
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, 4, nullptr, 0, 0, 4, 4, 0xFF00FF));
    EXPECT_FALSE(target.Dirty());
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 2, 3, 4, 4, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    EXPECT_TRUE(target.Dirty());
}

} // namespace
