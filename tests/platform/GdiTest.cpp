// Drawing contexts and block transfers.
#include <gtest/gtest.h>

#include "platform/Gdi.h"
#include "tests/support/MemorySurface.h"
#include "tests/support/TestNames.h"

namespace {

using namespace platform;

using qxtest::MemorySurface;

TEST(Gdi, SelectingAFontHandsBackOneToRestoreAndASelectedFontIsNotDeleted) {
    MemorySurface surface(4, 4);
    LogFont description;
    description.height = 24;
    FontHandle font = CreateFontIndirect(description);
    GdiHandle previous = SelectObject(surface.Dc(), font);
    ASSERT_NE(previous, nullptr);
    EXPECT_FALSE(DeleteObject(font)) << "still selected";
    EXPECT_EQ(SelectObject(surface.Dc(), previous), font);
    EXPECT_TRUE(DeleteObject(font));
}

TEST(Gdi, ASelectedBitmapIsNotDeleted) {
    MemorySurface surface(4, 4);
    EXPECT_FALSE(DeleteObject(surface.Bitmap()));
}

struct BlitCase {
    const char* name;
    int32_t x, y, w, h, sx, sy;
    int32_t checkX, checkY; // a target pixel that receives source pixel (checkX - x + sx, ...)
};

class BitBltClipping : public ::testing::TestWithParam<BlitCase> {};

TEST_P(BitBltClipping, CopiesOnlyWhatBothBitmapsHold) {
    const BlitCase& c = GetParam();
    MemorySurface source(8, 8);
    MemorySurface target(8, 8);
    for (int32_t i = 0; i < 64; ++i) {
        source.At(i % 8, i / 8) = 0x010000u * static_cast<uint32_t>(i + 1);
    }
    ASSERT_TRUE(BitBlt(target.Dc(), c.x, c.y, c.w, c.h, source.Dc(), c.sx, c.sy, kSrcCopy));
    const int32_t fromX = c.checkX - c.x + c.sx;
    const int32_t fromY = c.checkY - c.y + c.sy;
    EXPECT_EQ(target.At(c.checkX, c.checkY), source.At(fromX, fromY));
    int32_t touched = 0;
    for (int32_t i = 0; i < 64; ++i) {
        touched += target.At(i % 8, i / 8) != 0 ? 1 : 0;
    }
    const int32_t left = std::max({0, c.x, c.x - c.sx});
    const int32_t top = std::max({0, c.y, c.y - c.sy});
    const int32_t right = std::min({8, c.x + c.w, c.x + 8 - c.sx});
    const int32_t bottom = std::min({8, c.y + c.h, c.y + 8 - c.sy});
    EXPECT_EQ(touched, std::max(0, right - left) * std::max(0, bottom - top));
}

INSTANTIATE_TEST_SUITE_P(Cases, BitBltClipping,
                         ::testing::Values(BlitCase{"Inside", 1, 1, 3, 3, 2, 2, 2, 2},
                                           BlitCase{"PastTheTargetEdge", 6, 6, 5, 5, 0, 0, 7, 7},
                                           BlitCase{"NegativeTarget", -2, -2, 5, 5, 0, 0, 0, 0},
                                           BlitCase{"NegativeSource", 2, 2, 5, 5, -1, -1, 3, 3},
                                           BlitCase{"PastTheSourceEdge", 0, 0, 8, 8, 6, 6, 1, 1}),
                         qxtest::CaseName());

TEST(Gdi, OnlyTheCopyOperationIsKnown) {
    MemorySurface a(2, 2), b(2, 2);
    EXPECT_FALSE(BitBlt(a.Dc(), 0, 0, 2, 2, b.Dc(), 0, 0, 0x00EE0086));
}

} // namespace
