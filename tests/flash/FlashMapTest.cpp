#include <gtest/gtest.h>

#include <string>

#include "flash/FlashMap.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

struct MapRow {
    const char* name;
    FlashItem item;
    uint32_t startPage;
    uint32_t pages;
    uint32_t firstBlock;
    uint32_t lastBlock;
    uint64_t limitOffset; // where bad blocks must stop the item
};

class FlashMapRows : public ::testing::TestWithParam<MapRow> {};

TEST_P(FlashMapRows, MatchesTheLayout) {
    const MapRow& row = GetParam();
    const FlashRegion& region = FlashMapItem(row.item);
    EXPECT_EQ(region.item, row.item);
    EXPECT_EQ(RegionStartPage(region, 2048), row.startPage);
    EXPECT_EQ(RegionPageCount(region, 2048), row.pages);
    EXPECT_EQ(region.startOffset / 0x20000, row.firstBlock);
    EXPECT_EQ((uint64_t{region.startOffset} + region.length - 1) / 0x20000, row.lastBlock);
    EXPECT_EQ(RegionLimitOffset(region.startOffset), row.limitOffset);
    EXPECT_LE(uint64_t{region.startOffset} + region.length, kReservedAreaBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Items, FlashMapRows,
    ::testing::Values(
        MapRow{"BootLoader", FlashItem::BootLoader, 64, 128, 1, 2, 0x60000},
        MapRow{"BootLogo", FlashItem::BootLogo, 192, 896, 3, 16, 0x220000},
        MapRow{"EmergencyLogo", FlashItem::EmergencyLogo, 1088, 896, 17, 30, 0x400000},
        MapRow{"OsSlot1st", FlashItem::OsSlot1st, 2048, 9216, 32, 175, 0x2000000},
        MapRow{"SlotRecord", FlashItem::SlotRecord, 16384, 1, 256, 256, 0x2100000},
        MapRow{"Checksum1st", FlashItem::Checksum1st, 16896, 1, 264, 264, 0x2200000},
        MapRow{"Checksum2nd", FlashItem::Checksum2nd, 17408, 1, 272, 272, 0x2400000},
        MapRow{"OsSlot2nd", FlashItem::OsSlot2nd, 18432, 9216, 288, 431, kReservedAreaBytes}),
    qxtest::CaseName());

TEST(FlashMap, TargetsAndSourcesAgree) {
    struct Case {
        uint32_t target;
        FlashItem item;
        const char16_t* source;
    };
    const Case cases[] = {
        {FLASH_TARGET_MBOOT, FlashItem::BootLoader, kMbootStagingPath},
        {FLASH_TARGET_BOOTLOGO, FlashItem::BootLogo, kBootLogoStagingPath},
        {FLASH_TARGET_EMERGENCY, FlashItem::EmergencyLogo, kEmergencyStagingPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const FlashRegion* region = FlashRegionForTarget(c.target);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->item, c.item);
        EXPECT_EQ(std::u16string_view(region->source), c.source);
    }
    EXPECT_EQ(FlashRegionForTarget(FLASH_TARGET_NAND), nullptr);
    EXPECT_EQ(FlashRegionForTarget(FLASH_TARGET_NK), nullptr);
    EXPECT_EQ(std::u16string_view(OsSlotImage(OsSlot::First).source), kNkStagingPath);
    EXPECT_EQ(std::u16string_view(OsSlotImage(OsSlot::Second).source), kNkStagingPath);
}

TEST(FlashMap, OsSlots) {
    EXPECT_STREQ(OsSlotName(OsSlot::First), "1st");
    EXPECT_STREQ(OsSlotName(OsSlot::Second), "2nd");
    EXPECT_EQ(OsSlotFromName("1st"), OsSlot::First);
    EXPECT_EQ(OsSlotFromName("2nd"), OsSlot::Second);
    EXPECT_EQ(OsSlotFromName("3rd"), std::nullopt);
    EXPECT_EQ(OsSlotFromName("2nd "), std::nullopt);
    EXPECT_EQ(OsSlotFromName(nullptr), std::nullopt);
    EXPECT_EQ(OsSlotChecksum(OsSlot::First).item, FlashItem::Checksum1st);
    EXPECT_EQ(OsSlotChecksum(OsSlot::Second).item, FlashItem::Checksum2nd);
    EXPECT_EQ(OsSlotImage(OsSlot::First).length, kOsSlotLength);
}

// The places the flash and OS update tests read (tests/flash/FlashTestSupport.h).
TEST(FlashMap, TheTestsPlacesAreTheMapsPlaces) {
    const uint32_t block = qxtest::kPagesPerBlock;
    EXPECT_EQ(RegionStartPage(OsSlotImage(OsSlot::First), qxtest::kPage), qxtest::kSlot1stPage);
    EXPECT_EQ(RegionStartPage(OsSlotImage(OsSlot::Second), qxtest::kPage), qxtest::kSlot2ndPage);
    EXPECT_EQ(RegionPageCount(OsSlotImage(OsSlot::First), qxtest::kPage), qxtest::kOsPages);
    EXPECT_EQ(RegionStartPage(FlashMapItem(FlashItem::SlotRecord), qxtest::kPage) / block,
              qxtest::kSlotRecordBlock);
    EXPECT_EQ(RegionStartPage(OsSlotChecksum(OsSlot::First), qxtest::kPage) / block,
              qxtest::kChecksum1stBlock);
    EXPECT_EQ(RegionStartPage(OsSlotChecksum(OsSlot::Second), qxtest::kPage) / block,
              qxtest::kChecksum2ndBlock);
}

TEST(FlashMap, TheLastRegionEndsAtTheReservedArea) {
    EXPECT_EQ(RegionLimitOffset(0x3000000), kReservedAreaBytes);
}

// The geometries the page buffers serve.
static_assert(FlashGeometryUsable(2048, 0x20000));
static_assert(FlashGeometryUsable(512, 512 * 32));
static_assert(!FlashGeometryUsable(0, 0x20000));
static_assert(!FlashGeometryUsable(4096, 0x40000)); // larger than the page buffers
static_assert(!FlashGeometryUsable(2048, 0));
static_assert(!FlashGeometryUsable(2048, 0x20000 + 1));
static_assert(!FlashGeometryUsable(2046, 2046 * 64));

} // namespace
