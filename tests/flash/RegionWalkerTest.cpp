// The region walk on its own: which device pages a region's pages go to for
// given block decisions, where its limit lies, and where a record is found.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "flash/FlashMap.h"
#include "flash/RegionWalker.h"
#include "nand/Fmd.h"

namespace qxtest {
namespace {

constexpr uint32_t kSmallBlock = 4; // pages per block, to keep the tables short
constexpr RegionPages kBlocks2To5{8, 24};

struct WalkCase {
    const char* name;
    std::set<uint32_t> skipped;
    std::optional<uint32_t> stopAt;
    std::vector<uint32_t> pages;
    bool atLimit;
};

TEST(RegionWalker, GivesPagesBlockByBlockAsTheBlocksDecide) {
    const WalkCase cases[] = {
        {"AllTaken", {}, {}, {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, true},
        {"FirstBlockSkipped", {2}, {}, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, true},
        {"InnerBlocksSkipped", {3, 4}, {}, {8, 9, 10, 11, 20, 21, 22, 23}, true},
        {"EveryBlockSkipped", {2, 3, 4, 5}, {}, {}, true},
        {"StoppedByABlock", {3}, 4, {8, 9, 10, 11}, false},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegionWalker walk(kBlocks2To5, kSmallBlock);
        std::map<uint32_t, int> asked;
        const auto use = [&](uint32_t block) {
            ++asked[block];
            if (c.stopAt == block) {
                return BlockUse::Stop;
            }
            return c.skipped.count(block) != 0 ? BlockUse::Skip : BlockUse::Take;
        };
        std::vector<uint32_t> pages;
        while (const std::optional<uint32_t> page = walk.Next(use)) {
            pages.push_back(*page);
        }
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(walk.AtLimit(), c.atLimit);
        EXPECT_EQ(walk.Walked(), c.pages.size());
        for (const auto& [block, times] : asked) {
            EXPECT_EQ(times, 1) << "block " << block << " is asked once, at its first page";
        }
    }
}

// A block that fails after it took pages gives them back: they go again from
// the next block, which is asked in its turn.
TEST(RegionWalker, RestartPutsTheBlocksPagesIntoTheNextBlock) {
    std::vector<uint32_t> asked;
    const auto take = [&](uint32_t block) {
        asked.push_back(block);
        return BlockUse::Take;
    };
    RegionWalker walk(kBlocks2To5, kSmallBlock);
    for (int i = 0; i < 6; ++i) {
        walk.Next(take); // pages 8-13: block 2 and two pages of block 3
    }
    EXPECT_EQ(walk.RestartInNextBlock(), 2u);
    EXPECT_EQ(walk.Walked(), 4u);
    EXPECT_EQ(walk.NextPage(), 16u);
    EXPECT_EQ(walk.Next(take), 16u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{2, 3, 4}));
    // The last page of a block gives back the whole block.
    for (int i = 0; i < 3; ++i) {
        walk.Next(take);
    }
    EXPECT_EQ(walk.RestartInNextBlock(), 4u);
    EXPECT_EQ(walk.Next(take), 20u);
}

TEST(RegionWalker, RoomIsWhatTheWalkWouldFindAndLeavesTheWalkWhereItIs) {
    const auto readers = [](uint32_t block) {
        return ReaderBlockUse(block == 3 ? BLOCK_STATUS_BAD : BLOCK_STATUS_RESERVED);
    };
    RegionWalker walk(kBlocks2To5, kSmallBlock);
    EXPECT_TRUE(RoomFor(walk, 12, readers));
    EXPECT_FALSE(RoomFor(walk, 13, readers));
    walk.Next(readers);
    EXPECT_EQ(walk.Walked(), 1u);
    EXPECT_TRUE(RoomFor(walk, 11, readers));
    EXPECT_FALSE(RoomFor(walk, 12, readers));
    EXPECT_EQ(walk.Walked(), 1u);
    EXPECT_EQ(walk.NextPage(), 9u);
}

TEST(RegionWalker, SpanEndsAtTheNextItemsBlockAndTheDevice) {
    const FlashGeometry chip{2048, 64, 1024};
    const struct {
        const char* name;
        FlashItem item;
        FlashGeometry geometry;
        RegionPages pages;
    } cases[] = {
        {"BootLoader", FlashItem::BootLoader, chip, {64, 192}},
        // The record inside page 0 starts before a page ends: its page is page 0.
        {"BootConfig", FlashItem::BootConfig, chip, {0, 64}},
        {"SlotRecordAreaBeforeTheFirstChecksum", FlashItem::SlotRecord, chip, {16384, 16896}},
        {"SecondSlotUpToTheReservedArea", FlashItem::OsSlot2nd, chip, {18432, 32256}},
        {"SecondSlotOnASmallDevice", FlashItem::OsSlot2nd, {2048, 64, 400}, {18432, 25600}},
        {"SecondSlotPastTheDevice", FlashItem::OsSlot2nd, {2048, 64, 200}, {18432, 18432}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegionPages pages = RegionPageSpan(FlashMapItem(c.item), c.geometry);
        EXPECT_EQ(pages.startPage, c.pages.startPage);
        EXPECT_EQ(pages.limitPage, c.pages.limitPage);
    }
}

TEST(RegionWalker, RecordIsInTheFirstBlockMarkedExactlyReserved) {
    const std::map<uint32_t, uint32_t> status = {
        {256, 0},
        {257, BLOCK_STATUS_RESERVED | BLOCK_STATUS_READONLY},
        {258, BLOCK_STATUS_BAD},
        {259, BLOCK_STATUS_RESERVED},
        {260, BLOCK_STATUS_RESERVED}};
    const auto statusOf = [&](uint32_t block) {
        const auto found = status.find(block);
        return found != status.end() ? found->second : 0u;
    };
    EXPECT_EQ(FirstReservedBlock({256, 264}, statusOf), 259u);
    EXPECT_EQ(FirstReservedBlock({256, 259}, statusOf), std::nullopt);
    EXPECT_EQ(FirstReservedBlock({260, 260}, statusOf), std::nullopt);
}

} // namespace
} // namespace qxtest
