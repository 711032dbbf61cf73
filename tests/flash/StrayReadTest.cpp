// A read that delivers stray bits once must not decide anything that a later
// reader of the flash would find otherwise: whatever an upgrade takes from a
// read is what every later reader finds.
#include <gtest/gtest.h>

#include <functional>

#include "flash/BootBlock.h"
#include "flash/FlashDevice.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "flash/RegionWalker.h"
#include "platform/sim/NandFaults.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr uint32_t kImageStart = 0x80030000;
constexpr uint32_t kBadMarkByte = 5; // spare byte of the bad-block mark

class StrayRead : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        UseGeometry(context);
    }
    int32_t UpgradeOs(const Bytes& image) {
        WriteStaging("NK.NB0", image);
        context.progressStart = 0;
        context.progressEnd = 40;
        return ProgramFlashTargets(context, FLASH_TARGET_NK);
    }
    // The pages of `region` as the readers walk them (blocks that read bad
    // skipped) against what programming `image` leaves; and their sum.
    uint32_t ExpectReadersFind(const FlashRegion& region, const Bytes& image, uint32_t pages) {
        const FlashGeometry geometry{kPage, kPagesPerBlock, 1024};
        RegionWalker walk(RegionPageSpan(region, geometry), kPagesPerBlock);
        const PaddedImage padded(image, kPage);
        Bytes expected(kPage);
        uint32_t sum = 0;
        uint32_t differing = 0;
        std::optional<uint32_t> firstDiffering;
        for (uint32_t i = 0; i < pages; ++i) {
            const std::optional<uint32_t> page = walk.Next(ReaderUseOf);
            if (!page) {
                ADD_FAILURE() << "the walk ends at region page " << i;
                return sum;
            }
            padded.Page(i, expected.data());
            if (PageData(*page) != expected) {
                ++differing;
                firstDiffering = firstDiffering.value_or(*page);
            }
            sum += Le32Sum(expected);
        }
        EXPECT_EQ(differing, 0u) << "first at device page " << firstDiffering.value_or(0);
        return sum;
    }
    static uint32_t Le32Sum(const Bytes& page) {
        uint32_t sum = 0;
        for (size_t at = 0; at + 4 <= page.size(); at += 4) {
            sum += Le32(page.data() + at);
        }
        return sum;
    }
    std::optional<uint32_t> RecordedChecksum(OsSlot slot) {
        const BlockRange range =
            RecordBlockRange(OsSlotChecksum(slot).item, kPage * kPagesPerBlock, 1024);
        const std::optional<uint32_t> block = FirstReservedBlock(range, ReadBlockStatus);
        if (!block) {
            return std::nullopt;
        }
        return Le32(PageData(*block * kPagesPerBlock).data());
    }

    FakeFlashContext context;
    DebugCapture log;
};

// Block 40 lies in the padding of a small OS image in slot "1st": the first
// read of its status is the one its validation makes.
TEST_F(StrayRead, BadMarkThatReadsBadOnceIsNotBelieved) {
    const struct {
        const char* name;
        bool once;
        uint32_t statusAfter; // what the block's own status says afterwards
    } cases[] = {
        {"ReadsBadOnce", true, BLOCK_STATUS_RESERVED},
        // A mark that reads bad every time is believed and left as it is.
        {"ReadsBadEveryTime", false, BLOCK_STATUS_BAD},
    };
    constexpr uint32_t kBlock = 40;
    const Bytes nk = FakeNkImage(0x50000 + 7, kImageStart, 0x100, 61);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        UseGeometry(context);
        platform::sim::ReadFlip flip;
        flip.page = kBlock * kPagesPerBlock;
        flip.chunk = platform::sim::kSpareFlipChunk;
        flip.once = c.once;
        flip.byte = kBadMarkByte;
        flip.bit = 4;
        Chip().Faults().readFlips.push_back(flip);

        ASSERT_EQ(UpgradeOs(nk), 1);
        EXPECT_EQ(FMD_GetBlockStatus(kBlock), c.statusAfter);
        EXPECT_EQ(SpareByte(kBlock * kPagesPerBlock, kBadMarkByte), 0xFF)
            << "the mark itself is never written";
        const uint32_t sum = ExpectReadersFind(OsSlotImage(OsSlot::First), nk, kOsPages);
        EXPECT_EQ(RecordedChecksum(OsSlot::First), sum);
    }
}

// A page that reads beyond correction once is read again before anything is
// decided from it: an unchanged boot loader is not rewritten, and block 0 is
// not taken for unreadable.
TEST_F(StrayRead, PageUnreadableOnceIsReadAgain) {
    const Bytes loader = PatternBytes(200 * 1024, 65);
    const Bytes blockZero = PatternBytes(kPagesPerBlock * kPage, 66);
    const struct {
        const char* name;
        uint32_t page;
        std::function<int32_t()> step;
        const char* line;
    } cases[] = {
        {"UnchangedBootLoader", 64 + 30,
         [&] { return ProgramSingleCopyRegion(context, FlashMapItem(FlashItem::BootLoader)); },
         "boot loader unchanged"},
        {"BlockZero", 3, [&] { return UpdateBootPage(context); }, "block 0 unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        UseGeometry(context);
        WritePages(0, blockZero);
        WriteStaging("NAND.NB0", PatternBytes(8192, 67));
        WriteStaging("MBOOT.NB0", loader);
        ASSERT_EQ(ProgramSingleCopyRegion(context, FlashMapItem(FlashItem::BootLoader)), 1);
        Chip().Faults().readFlips.push_back({c.page, 1, 2, true});
        Chip().ResetCounters();
        context.failures = 0;
        log.Clear();
        EXPECT_EQ(c.step(), 1);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        EXPECT_EQ(context.failures, 0);
    }
}

// The slot record after two upgrades names "2nd", the slot the device runs.
// A read of it that comes back garbled is read again; only a record that
// stays unreadable counts as missing, and a garbled name is never a slot's.
TEST_F(StrayRead, GarbledSlotRecordIsReadAgain) {
    struct Case {
        const char* name;
        uint32_t chunk;
        uint32_t bits;
        uint32_t byte;
        uint32_t bit;
        bool once;
        std::optional<OsSlot> read;
    };
    const Case cases[] = {
        {"NameUncorrectableOnce", 0, 2, 11, 0, true, OsSlot::Second},
        {"MagicUncorrectableOnce", 0, 2, 2, 6, true, OsSlot::Second},
        {"ReservedMarkLostOnce", platform::sim::kSpareFlipChunk, 1, 4, 0, true, OsSlot::Second},
        {"NameUncorrectableEveryTime", 0, 2, 11, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        UseGeometry(context);
        ASSERT_EQ(WriteOsSlotRecord(kOsSlotName1st, 1), 1);
        ASSERT_EQ(WriteOsSlotRecord(kOsSlotName2nd, 2), 1);
        const std::optional<uint32_t> block = FirstReservedBlock(
            RecordBlockRange(FlashItem::SlotRecord, kPage * kPagesPerBlock, 1024),
            FMD_GetBlockStatus);
        ASSERT_TRUE(block);
        Chip().Faults().readFlips.push_back(
            {*block * kPagesPerBlock, c.chunk, c.bits, c.once, c.byte, c.bit});
        EXPECT_EQ(ReadOsSlotRecord(), c.read);
    }
}

// Garbled once, the record still keeps the next image out of the running slot.
TEST_F(StrayRead, UnreadableRecordOnceKeepsTheRunningSlot) {
    const Bytes first = FakeNkImage(0x9000, kImageStart, 0x100, 62);
    const Bytes second = FakeNkImage(0x9000, kImageStart, 0x100, 63);
    ASSERT_EQ(UpgradeOs(first), 1);
    ASSERT_EQ(UpgradeOs(second), 1);
    ASSERT_EQ(ReadOsSlotRecord(), OsSlot::Second);
    const std::optional<uint32_t> block = FirstReservedBlock(
        RecordBlockRange(FlashItem::SlotRecord, kPage * kPagesPerBlock, 1024), FMD_GetBlockStatus);
    ASSERT_TRUE(block);
    Chip().Faults().readFlips.push_back({*block * kPagesPerBlock, 0, 2, true, 11, 0});
    ASSERT_EQ(UpgradeOs(FakeNkImage(0x9000, kImageStart, 0x100, 64)), 1);
    ExpectReadersFind(OsSlotImage(OsSlot::Second), second, kOsPages);
    EXPECT_EQ(ReadOsSlotRecord(), OsSlot::First);
}

} // namespace
} // namespace qxtest
