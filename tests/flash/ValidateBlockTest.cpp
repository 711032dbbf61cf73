/*
 * Runs ValidateBlock on a simulated NAND chip with chosen faults and checks three things: its
 * result, the status the block is left with, and how often the chip was asked to erase. The table
 * of cases goes through one parameterised test, while the plain tests cover a fault that appears
 * between two calls, the edge of the reserved area, and unusable page sizes and counts. FMD_Init
 * has to succeed before ValidateBlock is called, and the chip's counters are reset just before the
 * calls they measure.
 */
#include <gtest/gtest.h>

#include "flash/RegionProgrammer.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr uint32_t kBlock = 40;

struct ValidateCase {
    const char* name;
    platform::sim::NandFaults faults;
    int32_t result;
    uint32_t statusAfter;
    // A failed erase counts too, which is why the EraseFails case expects 1 and not 0.
    uint64_t erases; // erase attempts the chip saw
};

// The first two sets hold block numbers, the third holds page numbers counted from the start of
// the chip, hence kBlock * kPagesPerBlock + 17.
platform::sim::NandFaults Faults(std::set<uint32_t> bad, std::set<uint32_t> eraseFails,
                                 std::set<uint32_t> programFails) {
    platform::sim::NandFaults faults;
    faults.badBlocks = std::move(bad);
    faults.eraseFails = std::move(eraseFails);
    faults.programFails = std::move(programFails);
    return faults;
}

// FlashFixture already brings the gtest base class, so only the parameter interface is added here.
class ValidateBlockCases : public FlashFixture,
                           public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ValidateBlockCases, MarksTheBlock) {
    const ValidateCase& c = GetParam();
    InstallChip(c.faults);
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    // Earlier content, so that the test sees whether the block was erased.
    WritePages(kBlock * kPagesPerBlock + 3, PatternBytes(kPage, 1));
    // Leaves out what start-up and WritePages did, so that the erase count belongs to
    // ValidateBlock alone.
    Chip().ResetCounters();

    EXPECT_EQ(ValidateBlock(kBlock, kPagesPerBlock, kPage), c.result);
    EXPECT_EQ(FMD_GetBlockStatus(kBlock), c.statusAfter);
    EXPECT_EQ(Chip().Counters().blockErases, c.erases);
    if (c.result == 1) {
        // Usable: erased apart from the reserved mark in the first spare area.
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            EXPECT_EQ(PageData(kBlock * kPagesPerBlock + p), Bytes(kPage, 0xFF)) << p;
        }
        // The mark is a cleared bit: an erased byte reads 0xFF, and programming can only turn ones
        // into zeros.
        EXPECT_EQ(SpareByte(kBlock * kPagesPerBlock, 4) & OEM_BLOCK_RESERVED, 0);
    }
}

// A good block is erased three times. A failed erase or a failed program ends the work with the
// first erase, so those cases expect 1.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ValidateBlockCases,
    ::testing::Values(ValidateCase{"Good", {}, 1, BLOCK_STATUS_RESERVED, 3},
                      ValidateCase{"EraseFails", Faults({}, {kBlock}, {}), 0, BLOCK_STATUS_BAD, 1},
                      ValidateCase{"PageDoesNotProgram",
                                   Faults({}, {}, {kBlock * kPagesPerBlock + 17}), 0,
                                   BLOCK_STATUS_BAD, 1},
                      ValidateCase{"LastPageDoesNotProgram",
                                   Faults({}, {}, {kBlock * kPagesPerBlock + 63}), 0,
                                   BLOCK_STATUS_BAD, 1},
                      // A factory bad block keeps its mark: it is not even erased.
                      ValidateCase{"FactoryBad", Faults({kBlock}, {}, {}), 0, BLOCK_STATUS_BAD, 0}),
    qxtest::CaseName());

TEST_F(FlashFixture, ValidateBlockFailsOnTheSecondPattern) {
    // A stuck-at-one bit shows only when the pattern needs a 0 there: 0xAA has
    // bit 0 set, 0x55 needs it clear. A flip on every read of that bit fakes it.
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    // Passing once without faults shows that the later failure comes from the flip alone.
    EXPECT_EQ(ValidateBlock(kBlock, kPagesPerBlock, kPage), 1);
    platform::sim::NandFaults faults;
    faults.readFlips.push_back({kBlock * kPagesPerBlock + 5, 1, 2, false});
    Chip().SetFaults(faults);
    EXPECT_EQ(ValidateBlock(kBlock, kPagesPerBlock, kPage), 0);
    EXPECT_EQ(FMD_GetBlockStatus(kBlock), BLOCK_STATUS_BAD);
}

TEST_F(FlashFixture, ValidateBlockNeverTouchesBlocksPastTheReservedArea) {
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    WritePages(504 * kPagesPerBlock, PatternBytes(kPage, 2));
    // The raw copy is compared after the refused calls; the counters alone would not show changed
    // content.
    const Bytes before = RawBlock(504);
    Chip().ResetCounters();
    EXPECT_EQ(ValidateBlock(504, kPagesPerBlock, kPage), 0);
    EXPECT_EQ(ValidateBlock(1023, kPagesPerBlock, kPage), 0);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
    EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
    EXPECT_EQ(RawBlock(504), before);
    // Block 503 is still accepted, which pins the limit exactly between 503 and 504.
    EXPECT_EQ(ValidateBlock(503, kPagesPerBlock, kPage), 1);
}

TEST_F(FlashFixture, ValidateBlockRefusesPagesLargerThanItsBuffers) {
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    Chip().ResetCounters();
    EXPECT_EQ(ValidateBlock(kBlock, kPagesPerBlock, 4096), 0);
    // Zero pages must be refused as well, or a block would pass with nothing tested.
    EXPECT_EQ(ValidateBlock(kBlock, 0, kPage), 0);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
}

} // namespace
} // namespace qxtest
