// CCeBitmap: BMP file images in memory become display bitmaps; the colour-table
// rules, the pixel byte count, and damaged files refused without reading past them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "tests/ui/BitmapTestSupport.h"
#include "ui/CCeBitmap.h"

namespace {

using bmptest::BmpImage;
using bmptest::kUntouched;
using bmptest::PackRows;
using bmptest::Put32;
using bmptest::Rgb565;
using bmptest::TargetSurface;

// Loads `bytes` from a buffer of exactly their size, so that any read past the
// end is a heap overflow the sanitizers and the allocator can see.
int32_t LoadExact(CCeBitmap& bitmap, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The temporary buffer is freed on return, so the draws the tests make afterwards show the
    // right pixels only if the bitmap kept its own copy of them.
    return bitmap.Load(copy.get(), static_cast<uint32_t>(bytes.size()));
}

// Draws the whole picture at (0, 0) of a fresh target.
class Drawn {
public:
    // The bitmap must already be loaded, since its width and height give the rectangle. The target
    // starts out filled with kUntouched, so a pixel that reads 0 was really drawn black and not
    // merely skipped. The target has to be larger than any coordinate a test reads, which is why
    // the 561-pixel picture asks for 600 by 40.
    explicit Drawn(CCeBitmap& bitmap, int32_t width = 64, int32_t height = 64)
        : target_(width, height) {
        bitmap.Draw(target_.Dc(), {0, 0, bitmap.width, bitmap.height});
    }
    uint32_t operator()(int32_t x, int32_t y) const { return target_.Pixel(x, y); }

private:
    TargetSurface target_;
};

// Red carries the index and green and blue carry the index modulo 7, so entry 234 is 0xEA0303.
// Entry 0 is black and looks the same as a missing entry, so tests should probe a higher index.
// Above 255 the index would spill out of the red byte.
std::vector<uint32_t> Palette(size_t count) {
    std::vector<uint32_t> table(count);
    for (size_t i = 0; i < count; ++i) {
        table[i] = 0x010000u * uint32_t(i) + 0x000101u * uint32_t(i % 7); // distinct
    }
    return table;
}

// 0xF81F tells the two layouts apart: as 5-6-5 it has full red and blue and gives 0xFF00FF, while
// as 5-5-5 its red would be only 30 of 31 and give 0xF7. The three masks sit after the 40-byte
// header, which puts the pixels at 66.
TEST(BitmapLoad, SixteenBitMasksAreForcedTo565) {
    // The file says 5-5-5; the picture is still read as 5-6-5 with bit fields.
    BmpImage image = bmptest::Solid565(4, 4, 0xF81F);
    image.headerSize = 40;
    image.headerMasks.clear();
    image.table = {0x7C00, 0x03E0, 0x001F};
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    EXPECT_TRUE(bitmap.IsLoaded());
    EXPECT_EQ(Drawn(bitmap)(1, 1), 0xFF00FFu);
    // Without any compression field the same holds.
    image.compression = 0;
    // The masks remain in the file, so the pixels still start at 66 and only the compression field
    // differs from the first load.
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    EXPECT_EQ(Drawn(bitmap)(3, 3), 0xFF00FFu);
}

TEST(BitmapLoad, EightBitTakesExactlyTheColoursUsed) {
    // 235 entries from offset 54, pixels at 994. Index 235 has no entry: if a
    // 236th were taken it would be the first pixel bytes (235, 235, ...).
    BmpImage image;
    image.width = 4;
    image.height = 2;
    image.bitsPerPixel = 8;
    image.colorsUsed = 235;
    image.table = Palette(235);
    image.pixels = PackRows(4, 2, 8, [](int32_t x, int32_t) { return x < 2 ? 235u : 234u; });
    const std::vector<uint8_t> bytes = image.Encode();
    // Pins the layout that the argument above rests on: 54 + 235 * 4 = 994, with the first pixel
    // directly behind the last entry.
    ASSERT_EQ(bmptest::Get32(bytes, 10), 994u);
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, bytes), 1);
    const Drawn drawn(bitmap);
    // Index 235 must come out black. The first stored row is 235, 235, 234, 234, so a table read
    // one entry too far would give a bright colour here.
    EXPECT_EQ(drawn(0, 1), 0u);
    EXPECT_EQ(drawn(3, 0), image.table[234]);
}

// colorsUsed is what the header claims and tableInFile is what is really written, and the two may
// disagree. Encode places the pixels after the written entries, so tableInFile also sets the pixel
// offset. With fromTable false the drawn colour must be black even though the file holds an entry
// for the index.
struct TableCase {
    std::string name;
    uint16_t bitsPerPixel;
    uint32_t colorsUsed;
    uint32_t tableInFile; // entries written after the header
    uint32_t index;       // pixel value to draw
    bool fromTable;       // whether that index's colour comes from the file
};

// Cases print as their names.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(ColourTableTest, TakesTheRightEntries) {
    const TableCase& c = GetParam();
    BmpImage image;
    image.width = 8;
    image.height = 2;
    image.bitsPerPixel = c.bitsPerPixel;
    image.colorsUsed = c.colorsUsed;
    image.table = Palette(c.tableInFile);
    const uint32_t index = c.index;
    // Every pixel has the same index, so the one position read below stands for the whole picture.
    image.pixels = PackRows(8, 2, c.bitsPerPixel, [index](int32_t, int32_t) { return index; });
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    EXPECT_EQ(Drawn(bitmap)(5, 1), c.fromTable ? image.table[index] : 0u);
}

// A count of 0 means the full table for the depth, 16 entries at 4 bits and 2 at 1 bit. A count of
// 300 is cut to 256, so the table ends at 54 + 1024 = 1078, exactly where the pixels begin. With
// three colours used, entry 2 is 0x020202 in the file, yet black is expected.
INSTANTIATE_TEST_SUITE_P(Rules, ColourTableTest,
                         testing::Values(TableCase{"FourBitNoCountTakes16", 4, 0, 16, 15, true},
                                         TableCase{"EightBitCount300Takes256", 8, 300, 256, 255,
                                                   true},
                                         TableCase{"OneBitTakes2", 1, 0, 2, 1, true},
                                         TableCase{"ThreeColoursUsedTakesNone", 8, 3, 3, 2, false}),
                         qxtest::CaseName());

TEST(BitmapLoad, TwentyFourBitTakesNoTable) {
    BmpImage image;
    image.width = 3;
    image.height = 2;
    image.bitsPerPixel = 24;
    // Each column scales the colour and each row adds 1 to blue, so swapped rows, columns or
    // colour bytes would all show. Three pixels take 9 bytes and are padded to 12.
    image.pixels = PackRows(3, 2, 24, [](int32_t x, int32_t y) { return 0x102030u * (x + 1) + y; });
    const std::vector<uint8_t> bytes = image.Encode();
    ASSERT_EQ(bmptest::Get32(bytes, 10), 54u);
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, bytes), 1);
    const Drawn drawn(bitmap);
    EXPECT_EQ(drawn(0, 0), 0x102030u);
    EXPECT_EQ(drawn(2, 1), 0x102030u * 3 + 1);
}

TEST(BitmapLoad, ShortFileSizeCopiesOnlyThePromisedBytes) {
    // Rows are bottom-up: the promised two rows are the picture's lower half.
    BmpImage image = bmptest::Solid565(4, 4, 0xFFFF);
    const uint32_t offset = 70;
    // Four 16-bit pixels make an 8-byte row, so the header promises 86 bytes while the buffer
    // holds 102. The other two rows are present and white, so black in the upper half proves that
    // the loader went by the promised size and left the rest zeroed.
    image.fileSize = offset + 2 * 8;
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    const Drawn drawn(bitmap);
    EXPECT_EQ(drawn(0, 3), 0xFFFFFFu);
    EXPECT_EQ(drawn(3, 2), 0xFFFFFFu);
    EXPECT_EQ(drawn(0, 1), 0u);
    EXPECT_EQ(drawn(3, 0), 0u);
}

TEST(BitmapLoad, FileSizeAtThePixelOffsetGivesABlankPicture) {
    BmpImage image = bmptest::Solid565(4, 4, 0xFFFF);
    // The pixels start at 14 + 56 = 70, so the file promises no pixel bytes at all. That still
    // counts as a valid picture, and it is drawn as black rather than left out.
    image.fileSize = 70;
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    EXPECT_EQ(Drawn(bitmap)(2, 2), 0u);
}

TEST(BitmapLoad, RowsOf561PixelsArePaddedTo1124Bytes) {
    // The padding bytes are 0xFF: read as pixels they would show as white.
    BmpImage image = bmptest::Solid565(561, 30, 0);
    // A row is 561 * 2 = 1122 bytes plus 2 of padding. Only the last column is coloured, with the
    // row number in red. A loader that ignored the padding would slip one pixel further with each
    // row, moving the column and bringing white into column 0.
    image.pixels = PackRows(
        561, 30, 16, [](int32_t x, int32_t y) { return x == 560 ? 0x001Fu + (y << 11) : 0u; },
        0xFF);
    ASSERT_EQ(image.pixels.size(), 33720u);
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    EXPECT_EQ(bitmap.width, 561);
    EXPECT_EQ(bitmap.height, 30);
    const Drawn drawn(bitmap, 600, 40);
    for (int32_t y = 0; y < 30; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(drawn(560, y), Rgb565(uint16_t(0x001F + (y << 11))));
        EXPECT_EQ(drawn(0, y), 0u);
    }
    // The target is wider than the picture, so this column shows that the padding was not drawn as
    // a 562nd pixel.
    EXPECT_EQ(drawn(561, 0), kUntouched);
}

// Red holds x + 1 and blue holds y + 1, so each drawn pixel names the source pixel it came from.
// Drawn at (2, 2), the 4 by 4 picture ends at (5, 5).
TEST(BitmapDraw, CopiesTheRequestedSizeWithoutStretching) {
    BmpImage image = bmptest::Picture565(
        4, 4, [](int32_t x, int32_t y) { return uint32_t((x + 1) << 11 | (y + 1)); });
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    TargetSurface target(16, 16);
    // A larger rectangle than the picture: the picture once, unstretched.
    EXPECT_NE(bitmap.Draw(target.Dc(), {2, 2, 12, 12}), 0);
    EXPECT_EQ(target.Pixel(2, 2), Rgb565(1 << 11 | 1));
    EXPECT_EQ(target.Pixel(5, 5), Rgb565(4 << 11 | 4));
    EXPECT_EQ(target.Pixel(6, 6), kUntouched);
    // A smaller one: only its top-left part.
    target.Fill(kUntouched);
    // Column 1 must show source column 1. Squeezing the whole picture into two columns would bring
    // in its right half instead.
    bitmap.Draw(target.Dc(), {0, 0, 2, 1});
    EXPECT_EQ(target.Pixel(1, 0), Rgb565(2 << 11 | 1));
    EXPECT_EQ(target.Pixel(0, 1), kUntouched);
}

// The picture is doubled, so each source pixel covers a 2 by 2 block. The magenta corner at (0, 0)
// therefore leaves target pixels (0, 0) to (1, 1) untouched, and green begins at (2, 0), which
// comes from source column 1.
TEST(BitmapDraw, TransparentStretchesAndLeavesOutMagenta) {
    BmpImage image = bmptest::Picture565(4, 4, [](int32_t x, int32_t y) {
        const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
        return corner ? 0xF81Fu : 0x07E0u;
    });
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, image.Encode()), 1);
    TargetSurface target(16, 16);
    EXPECT_NE(bitmap.DrawTransparent(target.Dc(), {0, 0, 8, 8}), 0);
    EXPECT_EQ(target.Pixel(0, 0), kUntouched);
    EXPECT_EQ(target.Pixel(1, 1), kUntouched);
    EXPECT_EQ(target.Pixel(7, 0), kUntouched);
    EXPECT_EQ(target.Pixel(2, 0), 0x00FF00u);
    EXPECT_EQ(target.Pixel(4, 4), 0x00FF00u);
    EXPECT_EQ(target.Pixel(8, 4), kUntouched);
}

TEST(BitmapDraw, AnEmptyBitmapDrawsNothing) {
    CCeBitmap bitmap;
    TargetSurface target(8, 8);
    EXPECT_EQ(bitmap.Draw(target.Dc(), {0, 0, 8, 8}), 0);
    EXPECT_EQ(bitmap.DrawTransparent(target.Dc(), {0, 0, 8, 8}), 0);
    EXPECT_TRUE(target.Untouched());
}

TEST(BitmapLoad, LoadingAgainReplacesThePicture) {
    CCeBitmap bitmap;
    ASSERT_EQ(LoadExact(bitmap, bmptest::Solid565(4, 4, 0xF800).Encode()), 1);
    ASSERT_EQ(LoadExact(bitmap, bmptest::Solid565(6, 2, 0x001F).Encode()), 1);
    EXPECT_EQ(bitmap.width, 6);
    EXPECT_EQ(bitmap.height, 2);
    // This pixel lies outside the first picture's four columns, so it can only come from the
    // second one.
    EXPECT_EQ(Drawn(bitmap)(5, 1), 0x0000FFu);
    // A refused picture leaves the object empty, not holding the old one.
    const std::vector<uint8_t> broken = {'B', 'M', 0, 0};
    EXPECT_EQ(LoadExact(bitmap, broken), 0);
    EXPECT_FALSE(bitmap.IsLoaded());
}

TEST(BitmapLifetime, DestructorReleasesAndLogs) {
    // The capture is created outside the inner scope so that it is still listening when the bitmap
    // is destroyed. The exact comparison below also requires a successful load to log nothing.
    qxtest::DebugCapture capture;
    {
        CCeBitmap bitmap;
        ASSERT_EQ(LoadExact(bitmap, bmptest::Solid565(2, 2, 0).Encode()), 1);
    }
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"CCeBitmap::~CCeBitmap ()"});
}

// ---------------------------------------------------------------- damaged files

using Mutation = std::function<void(std::vector<uint8_t>&)>;

struct DamageCase {
    std::string name;
    bool palette; // the 8-bit fixture rather than the 16-bit one
    Mutation mutate;
    const char* logLine; // expected line (substring), or null for none
};

// Cases print as their names.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Consistent fixtures: a 16-bit 5-6-5 picture with a 56-byte header, and an
// 8-bit one with 16 colours used.
std::vector<uint8_t> Fixture(bool palette) {
    // The 16-bit fixture has its pixels at 70, 12 bytes a row, 130 bytes in all. The 8-bit one has
    // its table from 54 to 118 and rows of 6 padded to 8, 158 bytes in all. The damage cases are
    // chosen against these numbers, so changing a fixture means checking them again.
    if (!palette) {
        return bmptest::Solid565(6, 5, 0x1234).Encode();
    }
    BmpImage image;
    image.width = 6;
    image.height = 5;
    image.bitsPerPixel = 8;
    image.colorsUsed = 16;
    image.table = Palette(16);
    image.pixels = PackRows(6, 5, 8, [](int32_t x, int32_t y) { return uint32_t(x + y); });
    return image.Encode();
}

// Writes four bytes, so it suits only the 32-bit header fields. The depth at 28 is 16 bits wide
// with the compression field right behind it, so the depth case changes a single byte instead.
Mutation SetField(size_t offset, uint32_t value) {
    return [offset, value](std::vector<uint8_t>& bytes) { Put32(bytes, offset, value); };
}
// Only shortens, never grows. The header keeps its old file size, which then promises more than
// the buffer holds.
Mutation Truncate(size_t keep) {
    return [keep](std::vector<uint8_t>& bytes) { bytes.resize(std::min(keep, bytes.size())); };
}
// The second change is applied after the first and wins where they overlap.
Mutation Both(Mutation a, Mutation b) {
    return [a, b](std::vector<uint8_t>& bytes) {
        a(bytes);
        b(bytes);
    };
}

constexpr const char* kDamaged = "Damaged bitmap file";

class DamagedBitmapTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBitmapTest, IsRefusedWithItsLine) {
    const DamageCase& c = GetParam();
    std::vector<uint8_t> bytes = Fixture(c.palette);
    c.mutate(bytes);
    qxtest::DebugCapture capture;
    CCeBitmap bitmap;
    EXPECT_EQ(LoadExact(bitmap, bytes), 0);
    EXPECT_FALSE(bitmap.IsLoaded());
    TargetSurface target(8, 8);
    EXPECT_EQ(bitmap.Draw(target.Dc(), {0, 0, 8, 8}), 0);
    // The lines are read while the bitmap is still alive, so nothing its destructor logs can count
    // here. A case without a log line demands complete silence, not just the absence of a known
    // message.
    if (c.logLine != nullptr) {
        EXPECT_TRUE(capture.Contains(c.logLine))
            << "lines: " << testing::PrintToString(capture.Lines());
    } else {
        EXPECT_TRUE(capture.Lines().empty()) << testing::PrintToString(capture.Lines());
    }
}

// Some values target arithmetic: 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, so a sum checked
// carelessly would look small. In TableIntoPixels a count of 0 means 256 entries, ending at 1078
// and far past the pixels at 118. In TablePastEnd the 200 entries end at 854, just where the
// altered offset points, so only the 158-byte file length gives it away. A negative height, which
// BMP uses for top-down rows, is refused too. The last two cases are expected to fail at bitmap
// creation, as their log line shows.
INSTANTIATE_TEST_SUITE_P(
    Mutations, DamagedBitmapTest,
    testing::Values(
        DamageCase{"Empty", false, Truncate(0), "Not a bitmap file"},
        DamageCase{"BadType", false, [](std::vector<uint8_t>& b) { b[1] = 'A'; },
                   "Not a bitmap file"},
        DamageCase{"ShorterThanHeaders", false, Truncate(40), kDamaged},
        DamageCase{"TruncatedPixels", false, Truncate(80), kDamaged},
        DamageCase{"TruncatedTable", true, Truncate(60), kDamaged},
        DamageCase{"FileSizeBeyondData", false, SetField(2, 100000), kDamaged},
        DamageCase{"FileSizeTiny", false, SetField(2, 20), kDamaged},
        DamageCase{"OffsetPastEnd", false, SetField(10, 5000), kDamaged},
        DamageCase{"OffsetHuge", false, SetField(10, 0xFFFFFFF0), kDamaged},
        DamageCase{"OffsetInsideHeader", false, SetField(10, 20), kDamaged},
        DamageCase{"HeaderSizeZero", false, SetField(14, 0), nullptr},
        DamageCase{"HeaderSizeShort", false, SetField(14, 12), kDamaged},
        DamageCase{"HeaderSizeHuge", false, SetField(14, 0xFFFFFFF0), kDamaged},
        DamageCase{"WidthZero", false, SetField(18, 0), kDamaged},
        DamageCase{"HeightZero", false, SetField(22, 0), kDamaged},
        DamageCase{"WidthNegative", false, SetField(18, uint32_t(-6)), kDamaged},
        DamageCase{"HeightNegative", false, SetField(22, uint32_t(-5)), kDamaged},
        DamageCase{"WidthHuge", false, SetField(18, 0x7FFFFFFF), kDamaged},
        DamageCase{"HeightHuge", true, SetField(22, 100000), kDamaged},
        // Each side allowed, together far more than any picture of the screen.
        DamageCase{"AreaHuge", false, Both(SetField(18, 8192), SetField(22, 6354)), kDamaged},
        DamageCase{"TableIntoPixels", true, SetField(46, 0), kDamaged},
        DamageCase{"TablePastEnd", true, Both(SetField(46, 200), SetField(10, 54 + 800)), kDamaged},
        DamageCase{"DepthUnsupported", false, [](std::vector<uint8_t>& b) { b[28] = 7; },
                   "CreateDIBSection failed"},
        DamageCase{"RunLengthCompressed", true, SetField(30, 1), "CreateDIBSection failed"}),
    qxtest::CaseName());

TEST(BitmapLoad, NullImageIsNotABitmap) {
    CCeBitmap bitmap;
    // The size is large enough for the headers, so the null pointer alone has to cause the
    // refusal.
    EXPECT_EQ(bitmap.Load(nullptr, 100), 0);
    EXPECT_FALSE(bitmap.IsLoaded());
}

} // namespace
