// The block status kept in the spare area of a block's first page.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "nand/Fmd.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;

// Steps on block 12 and the status it reports afterwards.
struct StatusCase {
    const char* name;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint32_t> setStatuses;
    bool eraseAfter;
    uint32_t expected;
};

class FmdBlockStatus : public ChipTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FmdBlockStatus, ReportsWhatWasSet) {
    const StatusCase& c = GetParam();
    constexpr uint32_t kBlock = 12;
    ASSERT_EQ(FMD_EraseBlock(kBlock), 1);
    for (uint32_t status : c.setStatuses) {
        EXPECT_EQ(FMD_SetBlockStatus(kBlock, status), 1);
    }
    if (c.eraseAfter) {
        ASSERT_EQ(FMD_EraseBlock(kBlock), 1);
    }
    EXPECT_EQ(FMD_GetBlockStatus(kBlock), c.expected);
    EXPECT_EQ(FMD_GetBlockStatus(kBlock + 1), 0u); // its neighbour is untouched
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FmdBlockStatus,
    ::testing::Values(StatusCase{"AfterErase", {}, false, 0},
                      StatusCase{"Reserved", {BLOCK_STATUS_RESERVED}, false, 0x08},
                      StatusCase{"ReadOnly", {BLOCK_STATUS_READONLY}, false, 0x04},
                      StatusCase{"ReservedAndReadOnly", {0x0C}, false, 0x0C},
                      StatusCase{"FlagsAccumulate", {0x04, 0x08}, false, 0x0C},
                      StatusCase{"Bad", {BLOCK_STATUS_BAD}, false, 0x02},
                      StatusCase{"BadWhateverTheFlags", {0x08, 0x02}, false, 0x02},
                      StatusCase{"BadAndReserved", {0x0A}, false, 0x02},
                      StatusCase{"UnknownBitAlone", {BLOCK_STATUS_UNKNOWN}, false, 0},
                      StatusCase{"ErasedAgainAfterReserved", {0x08}, true, 0},
                      StatusCase{"ErasedAgainAfterBad", {0x02}, true, 0}),
    qxtest::CaseName());

TEST_F(FmdOnChip, MarkBlockBadWritesOnlyTheBadBlockByte) {
    ASSERT_EQ(MarkBlockBad(30), 1);
    const uint8_t* raw = RawPage(30 * 64);
    EXPECT_EQ(std::vector<uint8_t>(raw + kSpareColumn, raw + kSpareColumn + 8),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(FMD_GetBlockStatus(30), BLOCK_STATUS_BAD);
}

TEST_F(FmdOnChip, FactoryBadBlockReportsBadAndWillNotErase) {
    NandFaults faults;
    faults.badBlocks = {33};
    InstallChip(faults);
    EXPECT_EQ(FMD_GetBlockStatus(33), BLOCK_STATUS_BAD);
    EXPECT_EQ(FMD_EraseBlock(33), 0);
    EXPECT_EQ(FMD_GetBlockStatus(33), BLOCK_STATUS_BAD);
    EXPECT_EQ(FMD_EraseBlock(34), 1);
}

} // namespace
