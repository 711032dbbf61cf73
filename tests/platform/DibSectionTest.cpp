// DIB sections (pixel formats, bottom-up rows, refused headers) and the
// colour-keyed stretched copy, read back through block transfers as on every
// back end.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "tests/platform/DibFormats.h"
#include "tests/support/MemorySurface.h"
#include "tests/support/TestNames.h"

namespace {

using dibtest::Info;
using dibtest::kMask565;
using dibtest::Section;
using platform::BitmapInfo;
using qxtest::MemorySurface;

// Pixels nothing has drawn on.
constexpr uint32_t kUntouched = 0x00123456;

// A surface of the section's size with the section copied onto it.
class Copy : public MemorySurface {
public:
    explicit Copy(const Section& section, int32_t width, int32_t height)
        : MemorySurface(width, height) {
        Fill(kUntouched);
        copied_ =
            platform::BitBlt(Dc(), 0, 0, width, height, section.Dc(), 0, 0, platform::kSrcCopy);
    }
    bool Copied() const { return copied_; }

private:
    bool copied_ = false;
};

class DibPixelTest : public testing::TestWithParam<dibtest::PixelCase> {};

TEST_P(DibPixelTest, ConvertsToRgb) {
    const dibtest::PixelCase& c = GetParam();
    Section section(c.info);
    ASSERT_TRUE(section.Valid());
    std::memcpy(section.Bits(), c.firstBytes.data(), c.firstBytes.size());
    const Copy copy(section, c.info.header.width, c.info.header.height);
    ASSERT_TRUE(copy.Copied());
    EXPECT_EQ(copy.Pixel(0, c.info.header.height - 1), c.expected);
    platform::BitmapDescription description;
    ASSERT_GT(platform::GetObject(section.Handle(), sizeof(description), &description), 0);
    EXPECT_EQ(description.bitsPerPixel, c.info.header.bitCount);
}

INSTANTIATE_TEST_SUITE_P(Formats, DibPixelTest, testing::ValuesIn(dibtest::kPixelCases),
                         qxtest::CaseName());

TEST(DibSection, MemoryIsZeroedRowsPaddedAndDescribed) {
    // 561 pixels of 16 bits: 1122 bytes, padded to 1124.
    Section section(Info(561, 30, 16, 3, {kMask565[0], kMask565[1], kMask565[2]}));
    ASSERT_TRUE(section.Valid());
    const std::vector<uint8_t> zero(1124 * 30, 0);
    EXPECT_EQ(std::memcmp(section.Bits(), zero.data(), zero.size()), 0);
    section.Bits()[1124 * 29 + 1120] = 0x1F; // top row, x = 560
    section.Bits()[1124 * 29 + 1121] = 0xF8;
    const Copy copy(section, 561, 30);
    ASSERT_TRUE(copy.Copied());
    EXPECT_EQ(copy.Pixel(560, 0), 0xFF00FFu);
    EXPECT_EQ(copy.Pixel(559, 0), 0u);
    EXPECT_EQ(copy.Pixel(560, 1), 0u);

    platform::BitmapDescription description;
    ASSERT_GT(platform::GetObject(section.Handle(), sizeof(description), &description), 0);
    EXPECT_EQ(description.width, 561);
    EXPECT_EQ(description.height, 30);
    EXPECT_EQ(description.bitsPerPixel, 16);
}

struct RefusedCase {
    std::string name;
    BitmapInfo info;
    uint32_t usage = platform::kDibRgbColors;
    bool withSection = false;
};

// Cases print as their names.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class DibRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(DibRefusedTest, ReturnsNull) {
    const RefusedCase& c = GetParam();
    void* bits = reinterpret_cast<void*>(1);
    platform::Handle section = c.withSection ? platform::kInvalidHandle : nullptr;
    EXPECT_EQ(platform::CreateDIBSection(nullptr, &c.info, c.usage, &bits, section, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

BitmapInfo WithHeaderSize(uint32_t size) {
    BitmapInfo info = Info(4, 4, 16);
    info.header.size = size;
    return info;
}

INSTANTIATE_TEST_SUITE_P(Headers, DibRefusedTest,
                         testing::Values(RefusedCase{"HeaderSizeZero", WithHeaderSize(0)},
                                         RefusedCase{"HeaderSize39", WithHeaderSize(39)},
                                         RefusedCase{"WidthZero", Info(0, 4, 16)},
                                         RefusedCase{"HeightZero", Info(4, 0, 16)},
                                         RefusedCase{"TopDown", Info(4, -4, 16)},
                                         RefusedCase{"WidthNegative", Info(-4, 4, 16)},
                                         RefusedCase{"WidthHuge", Info(8193, 4, 16)},
                                         RefusedCase{"HeightHuge", Info(4, 1 << 30, 16)},
                                         RefusedCase{"DepthZero", Info(4, 4, 0)},
                                         RefusedCase{"DepthTwo", Info(4, 4, 2)},
                                         RefusedCase{"DepthSeven", Info(4, 4, 7)},
                                         RefusedCase{"RunLengthEncoded", Info(4, 4, 8, 1)},
                                         RefusedCase{"BitFieldsAtEightBits", Info(4, 4, 8, 3)},
                                         RefusedCase{"PaletteIndexUsage", Info(4, 4, 8), 1},
                                         RefusedCase{"FileMapping", Info(4, 4, 8), 0, true}),
                         qxtest::CaseName());

TEST(DibSection, NullInfoIsRefused) {
    void* bits = nullptr;
    EXPECT_EQ(
        platform::CreateDIBSection(nullptr, nullptr, platform::kDibRgbColors, &bits, nullptr, 0),
        nullptr);
}

// A 4 x 4 source: magenta corners, a distinct colour everywhere else.
uint32_t SourceColor(int32_t x, int32_t y) {
    return 0x100000u * (x + 1) + 0x10u * (y + 1);
}

class TransparentImageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(source.Valid());
        ASSERT_TRUE(target.Valid());
        target.Fill(kUntouched);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
                SetSourcePixel(x, y, corner ? 0xFF00FF : SourceColor(x, y));
            }
        }
    }
    // A pixel of the 24-bit source: blue, green, red, rows of 12 bytes bottom-up.
    void SetSourcePixel(int32_t x, int32_t y, uint32_t rgb) {
        uint8_t* at = source.Bits() + (3 - y) * 12 + x * 3;
        at[0] = static_cast<uint8_t>(rgb);
        at[1] = static_cast<uint8_t>(rgb >> 8);
        at[2] = static_cast<uint8_t>(rgb >> 16);
    }
    Section source{Info(4, 4, 24)};
    MemorySurface target{16, 16};
};

TEST_F(TransparentImageTest, SameSizeLeavesOutTheKeyColour) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 2, 3, 4, 4, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "source " << x << "," << y);
            const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
            EXPECT_EQ(target.Pixel(2 + x, 3 + y), corner ? kUntouched : SourceColor(x, y));
        }
    }
    EXPECT_EQ(target.Pixel(1, 3), kUntouched);
    EXPECT_EQ(target.Pixel(6, 3), kUntouched);
}

TEST_F(TransparentImageTest, StretchesByNearestNeighbour) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 0, 0, 8, 8, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    EXPECT_EQ(target.Pixel(2, 0), SourceColor(1, 0));
    EXPECT_EQ(target.Pixel(3, 1), SourceColor(1, 0));
    EXPECT_EQ(target.Pixel(5, 7), SourceColor(2, 3));
    EXPECT_EQ(target.Pixel(0, 0), kUntouched);
    EXPECT_EQ(target.Pixel(1, 1), kUntouched); // still the corner's 2 x 2 block
    EXPECT_EQ(target.Pixel(7, 7), kUntouched);
    EXPECT_EQ(target.Pixel(8, 4), kUntouched);
}

TEST_F(TransparentImageTest, ShrinksByNearestNeighbour) {
    // Every second source pixel.
    MemorySurface small(2, 2);
    small.Fill(kUntouched);
    ASSERT_TRUE(
        platform::TransparentImage(small.Dc(), 0, 0, 2, 2, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    EXPECT_EQ(small.Pixel(0, 0), kUntouched);
    EXPECT_EQ(small.Pixel(1, 0), SourceColor(2, 0));
    EXPECT_EQ(small.Pixel(1, 1), SourceColor(2, 2));
}

TEST_F(TransparentImageTest, ClipsToTheTarget) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), -2, 14, 4, 4, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    EXPECT_EQ(target.Pixel(0, 14), SourceColor(2, 0));
    EXPECT_EQ(target.Pixel(1, 15), SourceColor(3, 1));
    ASSERT_TRUE(platform::TransparentImage(target.Dc(), 100, 100, 40, 40, source.Dc(), 0, 0, 4, 4,
                                           0x00FF00FF));
}

TEST_F(TransparentImageTest, KeyIsAColourReference) {
    // 0x000000FF as a colour reference is pure red.
    SetSourcePixel(1, 1, 0xFF0000);
    SetSourcePixel(2, 1, 0x0000FF);
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, 4, source.Dc(), 0, 0, 4, 4, 0x000000FF));
    EXPECT_EQ(target.Pixel(1, 1), kUntouched);
    EXPECT_EQ(target.Pixel(2, 1), 0x0000FFu);
    EXPECT_EQ(target.Pixel(0, 0), 0xFF00FFu); // magenta is not the key this time
}

TEST_F(TransparentImageTest, RefusesEmptyRectanglesAndMissingContexts) {
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 0, 4, source.Dc(), 0, 0, 4, 4, 0xFF00FF));
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, -1, source.Dc(), 0, 0, 4, 4, 0xFF00FF));
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, 4, source.Dc(), 0, 0, 0, 4, 0xFF00FF));
    EXPECT_FALSE(
        platform::TransparentImage(nullptr, 0, 0, 4, 4, source.Dc(), 0, 0, 4, 4, 0xFF00FF));
    EXPECT_FALSE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, 4, nullptr, 0, 0, 4, 4, 0xFF00FF));
    EXPECT_EQ(target.CountOther(kUntouched), 0);
}

} // namespace
