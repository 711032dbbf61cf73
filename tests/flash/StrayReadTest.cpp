// A read that delivers stray bits once must not decide anything that a later
// reader of the flash would find otherwise: whatever an upgrade takes from a
// read is what every later reader finds.
#include <gtest/gtest.h>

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

    FakeContext context;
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

} // namespace
} // namespace qxtest
