// DIB sections (pixel formats, bottom-up rows, refused headers) and
// the colour-keyed stretched copy.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "tests/support/TestNames.h"
#include "tests/ui/BitmapTestSupport.h"
#include "tools/common/Lcg.h"

namespace {

using bmptest::kUntouched;
using bmptest::TargetSurface;
using platform::BitmapInfo;
using platform::BitmapObject;

// Builds a 40-byte header plus a colour list. The list means different things by format: with
// compression 3 it holds the red, green and blue masks, otherwise the palette. It must not be
// longer than info.colors, and entries that are not given keep what a new BitmapInfo holds.
BitmapInfo Info(int32_t width, int32_t height, uint16_t depth, uint32_t compression = 0,
                std::vector<uint32_t> colors = {}) {
    BitmapInfo info;
    info.header.size = 40;
    info.header.width = width;
    info.header.height = height;
    info.header.planes = 1;
    info.header.bitCount = depth;
    info.header.compression = compression;
    for (size_t i = 0; i < colors.size(); ++i) {
        info.colors[i] = colors[i];
    }
    return info;
}

// A DIB section selected into its own memory context.
class Section {
public:
    // A refused header leaves handle_ null and the context without the bitmap. Tests therefore
    // check Valid() before they touch Bits() or Bitmap().
    explicit Section(const BitmapInfo& info) {
        handle_ =
            platform::CreateDIBSection(nullptr, &info, platform::kDibRgbColors, &bits_, nullptr, 0);
        dc_ = platform::CreateCompatibleDC(nullptr);
        if (handle_ != nullptr) {
            previous_ = platform::SelectObject(dc_, handle_);
        }
    }
    // The order matters: GDI wants a bitmap out of its context before it is deleted, so the
    // previous object is selected back first. The context exists even when the section was
    // refused, and is deleted either way.
    ~Section() {
        if (handle_ != nullptr) {
            platform::SelectObject(dc_, previous_);
            platform::DeleteObject(handle_);
        }
        platform::DeleteDC(dc_);
    }
    // A copy would delete the same bitmap and context a second time.
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    bool Valid() const { return handle_ != nullptr && bits_ != nullptr; }
    uint8_t* Bits() const { return static_cast<uint8_t*>(bits_); }
    // The handle points to the bitmap object itself, so a test can read and set pixels without
    // going through the context. Needs a valid section, since the cast result is dereferenced
    // unchecked.
    BitmapObject& Bitmap() const { return *dynamic_cast<BitmapObject*>(handle_); }
    platform::DcHandle Dc() const { return dc_; }

private:
    platform::BitmapHandle handle_ = nullptr;
    void* bits_ = nullptr;
    platform::DcHandle dc_ = nullptr;
    platform::GdiHandle previous_ = nullptr;
};

// One pixel format with a few raw bytes and the colour they must read as.
struct PixelCase {
    std::string name;
    BitmapInfo info;
    std::vector<uint8_t> firstBytes; // the first bytes of pixel memory
    uint32_t expected;               // Pixel(0, height - 1): the bottom row comes first
};

// Cases print as their names.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

class DibPixelTest : public testing::TestWithParam<PixelCase> {};

TEST_P(DibPixelTest, ConvertsToRgb) {
    const PixelCase& c = GetParam();
    Section section(c.info);
    ASSERT_TRUE(section.Valid());
    // The bytes land at the start of pixel memory, which is the left end of the bottom row; that
    // is why the pixel is read at y = height - 1. A case may give no more bytes than the section
    // holds.
    std::memcpy(section.Bits(), c.firstBytes.data(), c.firstBytes.size());
    EXPECT_EQ(section.Bitmap().Pixel(0, c.info.header.height - 1), c.expected);
    EXPECT_EQ(section.Bitmap().BitsPerPixel(), c.info.header.bitCount);
}

// Whole rows (as a block transfer converts them) read as the pixels do, in
// every format: a section of odd width full of seeded bytes, read row by row
// and copied onto a surface at an offset that clips it.
TEST_P(DibPixelTest, RowsAndBlockTransfersReadAsPixels) {
    // Keeps the case's depth, masks and palette and changes only the size. A width of 13 makes the
    // 1-bit and 4-bit rows end in the middle of a byte: 13 bits, and 52 bits or 6.5 bytes.
    BitmapInfo info = GetParam().info;
    info.header.width = 13;
    info.header.height = 3;
    Section section(info);
    ASSERT_TRUE(section.Valid());
    // Rows are padded to whole 32-bit units. At 24 bits a row has 312 bits, rounded up to 320,
    // which is 40 bytes; at 1 bit 13 becomes 32, which is 4 bytes.
    const size_t stride = ((size_t{info.header.bitCount} * 13 + 31) & ~size_t{31}) / 8;
    // The depth serves as the seed, so a failure repeats with the same bytes. The colours
    // themselves are not known here; the test only demands that ReadRow and BitBlt agree with
    // Pixel.
    const std::vector<uint8_t> bytes = tools::LcgBytes(stride * 3, info.header.bitCount);
    std::memcpy(section.Bits(), bytes.data(), bytes.size());
    const BitmapObject& dib = section.Bitmap();
    for (int32_t y = 0; y < 3; ++y) {
        // One spare cell on each side of the 13 pixels shows whether ReadRow writes outside the
        // span it was asked for.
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

    // The copy would cover columns 5 to 17 and rows 2 to 4, but the target ends at column 15 and
    // row 3. So 11 columns of 2 rows arrive, and target (5, 2) shows source (0, 0).
    TargetSurface target(16, 4);
    ASSERT_TRUE(platform::BitBlt(target.Dc(), 5, 2, 13, 3, section.Dc(), 0, 0, platform::kSrcCopy));
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const bool copied = x >= 5 && y >= 2;
            EXPECT_EQ(target.Pixel(x, y), copied ? dib.Pixel(x - 5, y - 2) : kUntouched)
                << "x " << x << " y " << y;
        }
    }
}

// Red, green and blue, in the order in which the colour list takes them.
const uint32_t kMask565[] = {0xF800, 0x07E0, 0x001F};

// Bytes are little-endian: {0x1F, 0xF8} is the word 0xF81F, full red and full blue. In
// HalfGreen565 the word 0x0400 gives green 32 of 63, which widens to 0x82 and not to 0x80. Without
// masks, or with all masks zero, 16 bits are read as 5-5-5, so 0x7C00 is pure red. Packed palette
// pixels start at the high end of the byte: 0x30 is index 3 at 4 bits, 0x80 is index 1 at 1 bit.
INSTANTIATE_TEST_SUITE_P(
    Formats, DibPixelTest,
    testing::Values(
        PixelCase{
            "Magenta565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0x1F, 0xF8}, 0xFF00FF},
        PixelCase{"White565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0xFF, 0xFF}, 0xFFFFFF},
        PixelCase{
            "HalfGreen565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0x00, 0x04}, 0x008200},
        PixelCase{"Default555Red", Info(2, 1, 16), {0x00, 0x7C}, 0xFF0000},
        PixelCase{"Default555Blue", Info(2, 1, 16), {0x1F, 0x00}, 0x0000FF},
        PixelCase{
            "Masks555Green", Info(2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F}), {0xE0, 0x03}, 0x00FF00},
        PixelCase{"ZeroMasksAre555", Info(2, 1, 16, 3), {0x00, 0x7C}, 0xFF0000},
        PixelCase{"Bgr24", Info(1, 1, 24), {0x56, 0x34, 0x12}, 0x123456},
        PixelCase{"Xrgb32", Info(1, 1, 32), {0x56, 0x34, 0x12, 0xAA}, 0x123456},
        PixelCase{"Masks32",
                  Info(1, 1, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}),
                  {0x12, 0x34, 0x56, 0x00},
                  0x123456},
        PixelCase{"Palette8", Info(1, 1, 8, 0, {0x000000, 0x111111, 0xABCDEF}), {2}, 0xABCDEF},
        PixelCase{"Palette4HighNibble", Info(2, 1, 4, 0, {0, 0, 0, 0x00FF8800}), {0x30}, 0xFF8800},
        PixelCase{"Palette1TopBit", Info(8, 1, 1, 0, {0x000000, 0xFFFFFF}), {0x80}, 0xFFFFFF},
        PixelCase{"BottomUpRows", Info(1, 2, 24), {0x03, 0x02, 0x01, 0x00}, 0x010203}),
    qxtest::CaseName());

TEST(DibSection, SetPixelConvertsBack) {
    Section rgb565(Info(2, 2, 16, 3, {kMask565[0], kMask565[1], kMask565[2]}));
    ASSERT_TRUE(rgb565.Valid());
    rgb565.Bitmap().SetPixel(1, 0, 0xFF00FF); // top row: the second in memory
    // Two pixels of 2 bytes fill 4 bytes, so the rows need no padding. Pixel (1, 0) then sits at
    // offset 4 + 2, and 0xFF00FF is stored as 0xF81F, low byte first.
    const size_t stride = 4;
    EXPECT_EQ(rgb565.Bits()[stride + 2], 0x1F);
    EXPECT_EQ(rgb565.Bits()[stride + 3], 0xF8);
    EXPECT_EQ(rgb565.Bitmap().Pixel(1, 0), 0xFF00FFu);

    // A palette picture takes the nearest entry.
    Section palette(Info(3, 1, 8, 0, {0x000000, 0xFF0000, 0x0000FF}));
    ASSERT_TRUE(palette.Valid());
    // 0x1010F0 is not in the palette; entry 2, pure blue, differs by only 16, 16 and 15 in its
    // three channels. Writing a pixel also has to mark the bitmap dirty.
    palette.Bitmap().SetPixel(2, 0, 0x1010F0);
    EXPECT_EQ(palette.Bits()[2], 2);
    EXPECT_TRUE(palette.Bitmap().dirty);
}

TEST(DibSection, MemoryIsZeroedRowsPaddedAndDescribed) {
    // 561 pixels of 16 bits: 1122 bytes, padded to 1124.
    Section section(Info(561, 30, 16, 3, {kMask565[0], kMask565[1], kMask565[2]}));
    ASSERT_TRUE(section.Valid());
    const std::vector<uint8_t> zero(1124 * 30, 0);
    EXPECT_EQ(std::memcmp(section.Bits(), zero.data(), zero.size()), 0);
    // The top row is the last of the 30 in memory, so it starts at 1124 * 29, and x = 560 is 1120
    // bytes further. It is the last pixel before the two padding bytes, so a wrong stride would
    // miss it.
    section.Bits()[1124 * 29 + 1120] = 0x1F; // top row, x = 560
    section.Bits()[1124 * 29 + 1121] = 0xF8;
    EXPECT_EQ(section.Bitmap().Pixel(560, 0), 0xFF00FFu);
    // A 16-bit section hands out no direct row pointer; its pixels have to be read through Pixel
    // or ReadRow, which convert them.
    EXPECT_EQ(section.Bitmap().Row(0), nullptr);

    platform::BitmapDescription description;
    ASSERT_GT(platform::GetObject(&section.Bitmap(), sizeof(description), &description), 0);
    // The description gives the width in pixels as requested, not the 562 pixels that the padded
    // row could hold.
    EXPECT_EQ(description.width, 561);
    EXPECT_EQ(description.height, 30);
    EXPECT_EQ(description.bitsPerPixel, 16);
}

// A call that must fail. The defaults of the last two members are the ordinary ones, so a case
// that only breaks the header does not have to name them.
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
    // Starts as a non-null marker that is never dereferenced, so the check below proves that a
    // refusal clears the caller's pointer.
    void* bits = reinterpret_cast<void*>(1);
    platform::Handle section = c.withSection ? platform::kInvalidHandle : nullptr;
    EXPECT_EQ(platform::CreateDIBSection(nullptr, &c.info, c.usage, &bits, section, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

// Everything but the header size is acceptable, so a refusal can only come from the size.
BitmapInfo WithHeaderSize(uint32_t size) {
    BitmapInfo info = Info(4, 4, 16);
    info.header.size = size;
    return info;
}

// Each case spoils one thing. Size 39 is one byte short of the header, a negative height is the
// usual mark of a top-down picture, and a height of 1 << 30 at 8 bytes a row would need 2^33
// bytes, more than 32 bits can count. Compression 1 is run-length coding, and bit fields (3) are
// refused at 8 bits although the table above uses them at 16 and 32.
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
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
                source.Bitmap().SetPixel(x, y, corner ? 0xFF00FF : SourceColor(x, y));
            }
        }
    }
    // 24 bits store each colour exactly, so copied pixels can be compared without rounding as at
    // 16 bits.
    Section source{Info(4, 4, 24)};
    TargetSurface target{16, 16};
};

TEST_F(TransparentImageTest, SameSizeLeavesOutTheKeyColour) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 2, 3, 4, 4, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    EXPECT_TRUE(target.Dirty());
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "source " << x << "," << y);
            const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
            EXPECT_EQ(target.Pixel(2 + x, 3 + y), corner ? kUntouched : SourceColor(x, y));
        }
    }
    // The copy covers columns 2 to 5, so columns 1 and 6 are its direct neighbours.
    EXPECT_EQ(target.Pixel(1, 3), kUntouched);
    EXPECT_EQ(target.Pixel(6, 3), kUntouched);
}

TEST_F(TransparentImageTest, StretchesByNearestNeighbour) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 0, 0, 8, 8, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    // At twice the size a target coordinate is halved and rounded down: 2 and 3 both come from
    // source column 1, and (5, 7) comes from (2, 3).
    EXPECT_EQ(target.Pixel(2, 0), SourceColor(1, 0));
    EXPECT_EQ(target.Pixel(3, 1), SourceColor(1, 0));
    EXPECT_EQ(target.Pixel(5, 7), SourceColor(2, 3));
    EXPECT_EQ(target.Pixel(0, 0), kUntouched);
    EXPECT_EQ(target.Pixel(1, 1), kUntouched); // still the corner's 2 x 2 block
    EXPECT_EQ(target.Pixel(7, 7), kUntouched);
    EXPECT_EQ(target.Pixel(8, 4), kUntouched);

    // Shrinking takes every second source pixel.
    TargetSurface small(2, 2);
    ASSERT_TRUE(
        platform::TransparentImage(small.Dc(), 0, 0, 2, 2, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    // Target 0 and 1 come from source 0 and 2, so only the top left key corner is met and leaves
    // its pixel alone.
    EXPECT_EQ(small.Pixel(0, 0), kUntouched);
    EXPECT_EQ(small.Pixel(1, 0), SourceColor(2, 0));
    EXPECT_EQ(small.Pixel(1, 1), SourceColor(2, 2));
}

TEST_F(TransparentImageTest, ClipsToTheTarget) {
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), -2, 14, 4, 4, source.Dc(), 0, 0, 4, 4, 0x00FF00FF));
    // The copy starts two columns left of the target, so source column 2 lands on column 0. Source
    // rows 0 and 1 land on rows 14 and 15, and the other two fall off the bottom.
    EXPECT_EQ(target.Pixel(0, 14), SourceColor(2, 0));
    EXPECT_EQ(target.Pixel(1, 15), SourceColor(3, 1));
    // A rectangle wholly off the target is still a success; there is simply nothing to draw.
    ASSERT_TRUE(platform::TransparentImage(target.Dc(), 100, 100, 40, 40, source.Dc(), 0, 0, 4, 4,
                                           0x00FF00FF));
}

TEST_F(TransparentImageTest, KeyIsAColourReference) {
    // 0x000000FF as a colour reference is pure red.
    source.Bitmap().SetPixel(1, 1, 0xFF0000);
    // A colour reference has red in its low byte, while Pixel and SetPixel have it in the high
    // one. Magenta reads the same both ways, so only a key such as red can show a mix-up; blue
    // stands beside it as the colour that a swapped key would leave out.
    source.Bitmap().SetPixel(2, 1, 0x0000FF);
    ASSERT_TRUE(
        platform::TransparentImage(target.Dc(), 0, 0, 4, 4, source.Dc(), 0, 0, 4, 4, 0x000000FF));
    EXPECT_EQ(target.Pixel(1, 1), kUntouched);
    EXPECT_EQ(target.Pixel(2, 1), 0x0000FFu);
    EXPECT_EQ(target.Pixel(0, 0), 0xFF00FFu); // magenta is not the key this time
}

// Each call has one bad argument: no target width, a negative target height, no source width, or
// one of the contexts null. A refused call must also leave the target's dirty mark clear.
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
    EXPECT_FALSE(target.Dirty());
}

} // namespace
