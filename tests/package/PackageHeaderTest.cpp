// The package header: magic, presence rule and the first progress segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flash/ProgressSegment.h"
#include "package/PackageHeader.h"
#include "package/ProgressRange.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/TestNames.h"

namespace {

struct KindCase {
    const char* name;
    uint64_t flashSize;
    uint64_t appSize;
    uint32_t kind;
};

class UpdateKindRule : public ::testing::TestWithParam<KindCase> {};

// Only the two sizes vary, while the offsets stay at 128 and 4096. The cases show that a size
// counts once it exceeds 22 bytes, the length of a zip archive without entries. The flash archive
// then adds 1 to the kind and the application archive adds 2.
TEST_P(UpdateKindRule, FollowsTheArchiveSizes) {
    PackageHeader header = PackageHeader::Built();
    header.SetFlashArchive(128, GetParam().flashSize);
    header.SetAppArchive(4096, GetParam().appSize);
    EXPECT_EQ(ComputeUpdateKind(header), GetParam().kind);
}

// The cases step over the limit one archive at a time: sizes 22 and 23 give kind 2, because only
// the application archive is large enough. The two HighWordOnly cases use 1 << 32, whose low 32
// bits are zero, so a comparison that dropped the upper half would see an empty archive and return
// 0.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateKindRule,
                         ::testing::Values(KindCase{"Nothing", 0, 0, 0},
                                           KindCase{"BothEmptyArchives", 22, 22, 0},
                                           KindCase{"Flash22App23", 22, 23, 2},
                                           KindCase{"Flash23", 23, 0, 1},
                                           KindCase{"FlashHighWordOnly", uint64_t{1} << 32, 0, 1},
                                           KindCase{"AppHighWordOnly", 0, uint64_t{1} << 32, 2},
                                           KindCase{"Both", 1000, 1000, 3}),
                         qxtest::CaseName());

TEST(PackageHeader, BuiltHeaderHasTheFixedBytes) {
    const PackageHeader header = PackageHeader::Built();
    EXPECT_TRUE(header.MagicValid());
    EXPECT_EQ(header.bytes[24], 0x00);
    EXPECT_EQ(header.bytes[25], 0x09);
    EXPECT_EQ(header.FlashArchiveOffset(), 128u);
    // From the flash size field to the end of the header a newly built header must be zero, so
    // sizes that were never set read as "no archive".
    for (uint32_t i = PackageHeader::kFlashSizeAt; i < PackageHeader::kSize; ++i) {
        EXPECT_EQ(header.bytes[i], 0) << "byte " << i;
    }
}

TEST(PackageHeader, MagicNeedsTheNulRightAfterIt) {
    PackageHeader header = PackageHeader::Built();
    // The magic text takes bytes 0 to 13 and its NUL is byte 14. The two letters after the NUL
    // must not matter, but replacing byte 14 itself must break the match.
    std::memcpy(header.bytes, "VT QX40 FWDATA\0zz", 17);
    EXPECT_TRUE(header.MagicValid());
    header.bytes[14] = 'X';
    EXPECT_FALSE(header.MagicValid());
    // The NUL is back in place here, so the refusal comes from the lower-case letters alone.
    std::memcpy(header.bytes, "vt qx40 fwdata\0", 15);
    EXPECT_FALSE(header.MagicValid());
}

TEST(PackageHeader, OsVersionWithoutNulStopsAtTenUnits) {
    PackageHeader header = PackageHeader::Built();
    // Fills the field with ten little-endian UTF-16 units and no terminator. Reading has to stop
    // at the field's end, not at a NUL.
    for (uint32_t i = 0; i < 20; ++i) {
        header.bytes[PackageHeader::kOsVersionAt + i] = (i % 2 == 0) ? 'A' : 0;
    }
    EXPECT_EQ(header.OsVersion(), std::u16string(10, u'A'));
    // Eleven units are one more than the field holds, so the setter refuses them.
    EXPECT_FALSE(header.SetOsVersion(u"01234567890"));
    EXPECT_TRUE(header.SetOsVersion(u"1.2"));
    // The short text replaces ten units, so none of the old letters may show up behind it.
    EXPECT_EQ(header.OsVersion(), u"1.2");
}

struct RangeCase {
    const char* name;
    uint32_t updateKind;
    uint32_t remaining;
    int32_t expectedEnd;
};

class ProgressRange : public ::testing::TestWithParam<RangeCase> {};

// The recording stand-in; progress is of no interest here.
class RangeOnly : public qxtest::RecordingContext {
public:
    void ReportProgress(int32_t, bool) override {}
};

TEST_P(ProgressRange, MovesTheSegmentOn) {
    RangeOnly context;
    context.updateKind = GetParam().updateKind;
    context.progressStart = 0;
    context.progressEnd = 33;
    // The new segment starts where the old one ended, at 33. Its end depends on how many of the
    // low five bits are set in the remaining mask: for an OS-only package 0x14 has two bits and
    // gives 65, and with an application to follow each end is 20 lower, here 45. An empty mask or
    // an application-only kind leaves the end at 33.
    context.SetProgressRange(GetParam().remaining);
    EXPECT_EQ(context.progressStart, 33);
    EXPECT_EQ(context.progressEnd, GetParam().expectedEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressRange,
    ::testing::Values(RangeCase{"OsOnlyOne", 1, 0x04, 100}, RangeCase{"OsOnlyTwo", 1, 0x14, 65},
                      RangeCase{"OsOnlyThree", 1, 0x1C, 60}, RangeCase{"OsOnlyFour", 1, 0x1E, 55},
                      RangeCase{"OsOnlyFive", 1, 0x1F, 50}, RangeCase{"BothOne", 3, 0x04, 80},
                      RangeCase{"BothTwo", 3, 0x14, 45}, RangeCase{"BothThree", 3, 0x1C, 40},
                      RangeCase{"BothFour", 3, 0x1E, 35}, RangeCase{"BothFive", 3, 0x1F, 30},
                      RangeCase{"NoneLeftKeepsEnd", 1, 0x00, 33},
                      RangeCase{"HighBitsIgnored", 1, 0x104, 100},
                      RangeCase{"AppOnlyKeepsEnd", 2, 0x04, 33}),
    qxtest::CaseName());

TEST(SegmentPercent, TruncatesAndCoversAnEmptyTotal) {
    // 26 of 128 is about a fifth of the five-point segment: 60 + 5 * 26 / 128 = 61.01, cut to 61.
    EXPECT_EQ(SegmentPercent(60, 65, 26, 128), 61);
    EXPECT_EQ(SegmentPercent(60, 65, 128, 128), 65);
    // One unit short of the total must not show as 100. The product 100 * 40,000,000 is also above
    // the signed 32-bit maximum, so the calculation needs a wider type.
    EXPECT_EQ(SegmentPercent(0, 100, 40'000'000, 40'000'001), 99);
    // With a total of zero there is nothing to divide by, and the segment counts as complete.
    EXPECT_EQ(SegmentPercent(80, 100, 0, 0), 100);
}

} // namespace
