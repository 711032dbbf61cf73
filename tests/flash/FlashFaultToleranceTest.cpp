// Chip faults that once let an upgrade report success with wrong flash, or fail
// with the slot record changed: a block whose bad mark does not take, block 0
// pages that do not program, a checksum record that cannot be written.
#include <gtest/gtest.h>

#include "flash/BootBlock.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr uint32_t kBlock = 40;
constexpr uint32_t kImageStart = 0x80010000;

struct MarkCase {
    const char* name;
    std::set<uint32_t> eraseFails;
    std::set<uint32_t> programFails;
    bool reservedBefore; // the block carries the reserved mark from earlier
    BlockValidation result;
    uint32_t statusAfter;
};

class MarkCases : public FlashFixture, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkCases, ValidationTellsWhetherTheMarkTook) {
    const MarkCase& c = GetParam();
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    if (c.reservedBefore) {
        ASSERT_EQ(FMD_SetBlockStatus(kBlock, BLOCK_STATUS_RESERVED), 1);
    }
    platform::sim::NandFaults faults;
    faults.eraseFails = c.eraseFails;
    faults.programFails = c.programFails;
    Chip().SetFaults(faults);
    EXPECT_EQ(ValidateAndMarkBlock(kBlock, kPagesPerBlock, kPage), c.result);
    EXPECT_EQ(FMD_GetBlockStatus(kBlock), c.statusAfter);
    EXPECT_EQ(ValidateBlock(kBlock, kPagesPerBlock, kPage),
              c.result == BlockValidation::Usable ? 1 : 0);
}

constexpr uint32_t kFirstPage = kBlock * kPagesPerBlock;

INSTANTIATE_TEST_SUITE_P(
    Blocks, MarkCases,
    ::testing::Values(
        MarkCase{"Good", {}, {}, false, BlockValidation::Usable, BLOCK_STATUS_RESERVED},
        MarkCase{"EraseFails", {kBlock}, {}, false, BlockValidation::MarkedBad, BLOCK_STATUS_BAD},
        MarkCase{"LaterPageDoesNotProgram",
                 {},
                 {kFirstPage + 9},
                 false,
                 BlockValidation::MarkedBad,
                 BLOCK_STATUS_BAD},
        // The mark lives in the first page's spare area.
        MarkCase{"FirstPageDoesNotProgram", {}, {kFirstPage}, false, BlockValidation::Unmarked, 0},
        MarkCase{"EraseFailsAndFirstPageDoesNotProgram",
                 {kBlock},
                 {kFirstPage},
                 true,
                 BlockValidation::Unmarked,
                 BLOCK_STATUS_RESERVED}),
    qxtest::CaseName());

class FlashFaultTest : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        UseGeometry(context);
    }
    void SetFaults(std::set<uint32_t> eraseFails, std::set<uint32_t> programFails) {
        platform::sim::NandFaults faults;
        faults.eraseFails = std::move(eraseFails);
        faults.programFails = std::move(programFails);
        Chip().SetFaults(faults);
    }
    int32_t UpgradeOs() {
        context.progressStart = 0;
        context.progressEnd = 40;
        return ProgramFlashTargets(context, FLASH_TARGET_NK);
    }

    FakeFlashContext context;
    DebugCapture log;
};

TEST_F(FlashFaultTest, RegionStopsAtABlockThatCannotBeMarkedBad) {
    // Skipping block 2 unmarked would leave a hole that reads as part of the image.
    WriteStaging("MBOOT.NB0", PatternBytes(0x40000, 3));
    SetFaults({}, {2 * kPagesPerBlock});
    context.CurrentPage = kPagesPerBlock;
    context.RegionPageCount = 128;
    EXPECT_EQ(ProgramRegion(context, kMbootStagingPath), 0);
    EXPECT_EQ(context.failures, 1);
    EXPECT_TRUE(log.Contains("Block 2 failed and cannot be marked bad"));
}

TEST_F(FlashFaultTest, SlotRecordPassesAnUnmarkableErasedBlock) {
    // Block 256 is erased by its validation and reads as no record: the record
    // goes to block 257, where the reading finds it.
    SetFaults({}, {kSlotRecordBlock * kPagesPerBlock});
    EXPECT_EQ(WriteOsSlotRecord("1st", 5), 1);
    EXPECT_EQ(FMD_GetBlockStatus(kSlotRecordBlock), 0u);
    EXPECT_EQ(ReadOsSlot(), 1);
}

TEST_F(FlashFaultTest, FailuresBeforeTheSlotRecordLeaveThePreviousOne) {
    struct Case {
        const char* name;
        std::set<uint32_t> eraseFails;
        std::set<uint32_t> programFails;
    };
    std::set<uint32_t> checksum2ndArea;
    for (uint32_t block = 272; block < 288; ++block) {
        checksum2ndArea.insert(block);
    }
    const Case cases[] = {
        // The old record's block neither erases nor takes the bad mark: the
        // reading would go on finding the old record, so nothing is written.
        {"OldRecordBlockStuck", {kSlotRecordBlock}, {kSlotRecordBlock * kPagesPerBlock}},
        {"NoBlockForTheChecksum", checksum2ndArea, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        ASSERT_EQ(WriteOsSlotRecord("1st", 1), 1);
        SetFaults(c.eraseFails, c.programFails);
        EXPECT_EQ(WriteOsSlotRecord("2nd", 2), 0);
        EXPECT_EQ(ReadOsSlot(), 1) << "the record still names 1st";
    }
}

// A record block that can be neither erased nor marked keeps its old record
// and its reserved mark for good, and hides every block above it from the
// reading: the record goes on switching below it, in the one block left there.
TEST_F(FlashFaultTest, StuckRecordBlockDoesNotStopLaterUpgrades) {
    ASSERT_EQ(WriteOsSlotRecord("1st", 1), 1);
    ASSERT_EQ(WriteOsSlotRecord("2nd", 2), 1); // in block 257
    SetFaults({kSlotRecordBlock + 1}, {(kSlotRecordBlock + 1) * kPagesPerBlock});
    const char* const slots[] = {"1st", "2nd", "1st", "2nd"};
    for (const char* slot : slots) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(WriteOsSlotRecord(slot, 3), 1);
        EXPECT_EQ(ReadOsSlotRecord(), OsSlotFromName(slot));
    }
    EXPECT_TRUE(log.Contains("Record block 257 can be neither erased nor marked"));
}

TEST_F(FlashFaultTest, BlockZeroThatDoesNotReadBackFailsTheStep) {
    struct Case {
        const char* name;
        uint32_t brokenPage;
    };
    const Case cases[] = {{"BootPage", 0}, {"LaterPage", 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        UseGeometry(context);
        WritePages(0, PatternBytes(kPagesPerBlock * kPage, 50));
        // A new start address makes the step rewrite block 0.
        WriteStaging("NK.NB0", FakeNkImage(0x9000, kImageStart));
        SetFaults({}, {c.brokenPage});
        EXPECT_EQ(WriteBootConfig(context), BootConfigResult::Failed);
        EXPECT_TRUE(log.Contains("Failed : block 0 does not read back as written"));
    }
}

TEST_F(FlashFaultTest, BootConfigurationThatCannotBeWrittenFailsTheOsImage) {
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    WritePages(0, PatternBytes(kPagesPerBlock * kPage, 52));
    ASSERT_EQ(WriteOsSlotRecord("1st", 1), 1);
    WriteStaging("NK.NB0", FakeNkImage(0x9000, kImageStart));
    SetFaults({}, {0});
    EXPECT_EQ(UpgradeOs(), 0);
    EXPECT_EQ(context.failures, 1);
    EXPECT_TRUE(log.Contains("Failed : boot configuration"));
    Chip().SetFaults({});
    EXPECT_EQ(ReadOsSlot(), 1) << "the record still names 1st";
}

TEST_F(FlashFaultTest, ImageWithoutHeaderRecordLeavesTheBootConfigurationAlone) {
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    const Bytes blockZero = PatternBytes(kPagesPerBlock * kPage, 53);
    WritePages(0, blockZero);
    Bytes image = FakeNkImage(0x9000, kImageStart);
    image[72] = 0xFF;
    image[73] = 0xFF; // the header record lies past the end of the image
    WriteStaging("NK.NB0", image);
    EXPECT_EQ(UpgradeOs(), 1);
    EXPECT_EQ(context.failures, 0);
    EXPECT_EQ(PageData(0), Bytes(blockZero.begin(), blockZero.begin() + kPage));
    EXPECT_EQ(ReadOsSlot(), 1);
}

} // namespace
} // namespace qxtest
