// The campaign rig: an in-process upgrade verifies, snapshots give the same start
// to every run, and the read-back checks see what they are meant to see.
#include <gtest/gtest.h>

#include "platform/sim/FileFaults.h"
#include "tools/campaign/CampaignRig.h"

namespace {

using campaign::CampaignRig;
using campaign::ChipSnapshot;
using campaign::UpgradeOutcome;

class CampaignRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.PutPackage(campaign::BuildOsPackage(campaign::SmallOsImages(1, 0x80001000)));
        std::string error;
        ASSERT_TRUE(rig.ReadExpected(expected, error)) << error;
    }

    CampaignRig rig;
    nandtool::PackageImages expected;
};

TEST_F(CampaignRigTest, UpgradeOnAnErasedChipVerifiesAndNamesTheFirstSlot) {
    const UpgradeOutcome run = rig.RunUpgrade();
    EXPECT_TRUE(run.headerAccepted);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.panels.empty());
    EXPECT_FALSE(run.powerCut);
    EXPECT_GT(run.flashOperations, 0u);
    EXPECT_EQ(run.progress.back(), 100);
    EXPECT_TRUE(rig.Verify(expected).Passed());
    EXPECT_EQ(rig.ReadSlotRecord(), OsSlot::First);
    EXPECT_TRUE(rig.SlotHolds(OsSlot::First, expected.images.at(FLASH_TARGET_NK)));
    EXPECT_FALSE(rig.BlockZeroErased());
}

TEST_F(CampaignRigTest, RestoredSnapshotStartsTheSameRunAgain) {
    ASSERT_EQ(rig.RunUpgrade().result, 1);
    const ChipSnapshot base = rig.Snapshot();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        rig.Restore(base);
        EXPECT_TRUE(rig.ChangedBlocks(base, 0, 1024).empty());
        const UpgradeOutcome run = rig.RunUpgrade();
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(rig.ReadSlotRecord(), OsSlot::Second);
        EXPECT_TRUE(rig.Verify(expected).Passed());
        const auto [first, end] = CampaignRig::SlotBlocks(OsSlot::First);
        EXPECT_TRUE(rig.ChangedBlocks(base, first, end).empty());
        EXPECT_TRUE(rig.ChangedBlocks(base, campaign::kFirstBlockOutside, 1024).empty());
    }
}

TEST_F(CampaignRigTest, PowerCutStopsTheChipButNotTheProcess) {
    campaign::NandFaults faults;
    faults.powerCutAfter = 500;
    rig.InstallErasedChip(faults);
    const UpgradeOutcome run = rig.RunUpgrade();
    EXPECT_TRUE(run.powerCut);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.flashOperations, 500u);
    EXPECT_EQ(run.panels, (std::vector<campaign::Panel>{{"Error", "UpgradeFailRetry", 1}}));
    // Power back on: the content stays, the chip takes changes again.
    rig.Restore(rig.Snapshot());
    EXPECT_EQ(rig.RunUpgrade().result, 1);
    EXPECT_TRUE(rig.Verify(expected).Passed());
}

// Chip and file system share one power: a cut at a file write stops the chip,
// a cut at a flash operation stops the file system, and Restore powers both on.
TEST_F(CampaignRigTest, OnePowerForTheChipAndTheFileSystem) {
    const UpgradeOutcome uncut = rig.RunUpgrade();
    ASSERT_EQ(uncut.result, 1);
    ASSERT_GT(uncut.fileWrites, 2u); // the staging
    EXPECT_FALSE(uncut.appStepRan);

    platform::sim::FileFaults files;
    files.powerCutAfter = 1;
    rig.InstallErasedChip();
    rig.Restore(rig.Snapshot(), {}, files);
    const UpgradeOutcome fileCut = rig.RunUpgrade();
    EXPECT_TRUE(fileCut.powerCut);
    EXPECT_EQ(fileCut.fileWrites, 1u);
    EXPECT_EQ(fileCut.flashOperations, 0u);
    EXPECT_TRUE(rig.Chip().PowerCut()) << "the chip went with the file system";

    campaign::NandFaults chipCut;
    chipCut.powerCutAfter = 10;
    rig.Restore(rig.Snapshot(), chipCut);
    EXPECT_FALSE(platform::sim::FilePowerCut()) << "power on";
    const UpgradeOutcome flashCut = rig.RunUpgrade();
    EXPECT_TRUE(flashCut.powerCut);
    EXPECT_EQ(flashCut.flashOperations, 10u);
    EXPECT_TRUE(platform::sim::FilePowerCut()) << "the file system went with the chip";
    // The staging files stay: nothing could remove them after the power went.
    EXPECT_FALSE(rig.StagingFilesLeft().empty());
    rig.Restore(rig.Snapshot());
    EXPECT_EQ(rig.RunUpgrade().result, 1);
    EXPECT_TRUE(rig.StagingFilesLeft().empty());
}

TEST_F(CampaignRigTest, TracedRunFindsTheBlockZeroAndRecordOperations) {
    const UpgradeOutcome run = rig.RunUpgrade();
    ASSERT_EQ(run.result, 1);
    // The boot page step leaves the erased block 0 as it is; the boot
    // configuration erases it once and programs the one page that holds data
    // (pages left erased need no program).
    EXPECT_EQ(run.spans.blockZero.size(), 2u);
    // Two records: each a tested block (3 erases, 128 pattern programs) and the
    // record page with its reserved mark; a fresh chip has no old record to erase.
    EXPECT_EQ(run.spans.slotRecord.size(), 2u * 132u);
    EXPECT_LT(run.spans.slotRecord.back(), run.flashOperations);
    // Cut at the first record operation: the image is in, no record yet.
    campaign::NandFaults faults;
    faults.powerCutAfter = run.spans.slotRecord.front();
    rig.InstallErasedChip(faults);
    rig.RunUpgrade();
    EXPECT_EQ(rig.ReadSlotRecord(), std::nullopt);
    EXPECT_TRUE(rig.SlotHolds(OsSlot::First, expected.images.at(FLASH_TARGET_NK)));
}

TEST_F(CampaignRigTest, ChecksSeeDamage) {
    ASSERT_EQ(rig.RunUpgrade().result, 1);
    const ChipSnapshot base = rig.Snapshot();
    rig.Chip().Page(40 * 64)[7] ^= 0xFF; // inside slot "1st", beyond correction
    rig.Chip().Page(600 * 64)[0] = 0x00; // outside the reserved area
    rig.Chip().Page(0)[100] = 0x00;      // boot page
    EXPECT_FALSE(rig.Verify(expected).Passed());
    const auto [first, end] = CampaignRig::SlotBlocks(OsSlot::First);
    EXPECT_EQ(rig.ChangedBlocks(base, first, end), std::vector<uint32_t>{40});
    EXPECT_EQ(rig.ChangedBlocks(base, campaign::kFirstBlockOutside, 1024),
              std::vector<uint32_t>{600});
    EXPECT_FALSE(rig.BlockZeroErased());
}

TEST_F(CampaignRigTest, SingleCopyRegionsReadBackSeesDamage) {
    const UpgradeOutcome run = rig.RunUpgrade();
    ASSERT_EQ(run.result, 1);
    // Every single-copy region's step carried out operations.
    for (campaign::SingleCopyRegion region : campaign::kSingleCopyRegions) {
        EXPECT_FALSE(campaign::SingleCopySpan(run.spans, region).empty())
            << campaign::SingleCopyRegionName(region);
    }
    const campaign::SingleCopyContent after = rig.ReadSingleCopyRegions();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.at(campaign::SingleCopyRegion::BlockZero).size(), 64u);
    EXPECT_EQ(after.at(campaign::SingleCopyRegion::BootLoader).size(), 128u);
    const uint32_t logoPage = FlashMapItem(FlashItem::BootLogo).startOffset / 2048;
    rig.Chip().Page(logoPage + 1)[7] ^= 0xFF; // beyond correction
    const campaign::SingleCopyContent now = rig.ReadSingleCopyRegions();
    for (campaign::SingleCopyRegion region : campaign::kSingleCopyRegions) {
        SCOPED_TRACE(campaign::SingleCopyRegionName(region));
        const campaign::RegionVerdict verdict =
            campaign::JudgeRegion(now.at(region), campaign::RegionPages{}, after.at(region));
        if (region == campaign::SingleCopyRegion::BootLogo) {
            EXPECT_EQ(verdict.state, campaign::RegionState::Neither);
            EXPECT_EQ(campaign::FirstDifferentPage(now.at(region), after.at(region)), 1u);
        } else {
            EXPECT_EQ(verdict.state, campaign::RegionState::New);
        }
    }
}

// Regions of three 2-byte pages: how a read-back stands against the old and the
// new content.
TEST(RegionJudgementTest, OldNewOrNeitherPageByPage) {
    using campaign::RegionPages;
    using campaign::RegionState;
    const campaign::Bytes erased{0xFF, 0xFF};
    const RegionPages before{{1, 1}, {2, 2}, {3, 3}};
    const RegionPages after{{7, 7}, {8, 8}, {8, 8}}; // the last page padding
    struct Case {
        const char* name;
        RegionPages now;
        RegionState state;
        uint32_t firstPage;
    };
    const Case cases[] = {
        {"old content", before, RegionState::Old, 0},
        {"new content", after, RegionState::New, 0},
        {"new first page, old rest", {{7, 7}, {2, 2}, {3, 3}}, RegionState::Neither, 0},
        {"old first page, new rest", {{1, 1}, {8, 8}, {8, 8}}, RegionState::Neither, 1},
        {"a page of the old content erased", {{1, 1}, erased, {3, 3}}, RegionState::Neither, 1},
        {"an unreadable page", {{1, 1}, {}, {3, 3}}, RegionState::Neither, 1},
        {"a bad block cut the new padding off", {{7, 7}, {8, 8}}, RegionState::New, 0},
        {"a bad block cut old content off", {{1, 1}, {2, 2}}, RegionState::Neither, 2},
        {"a longer walk with erased pages after the old content",
         {{1, 1}, {2, 2}, {3, 3}, erased},
         RegionState::Old,
         0},
        {"a longer walk with other data after the new content",
         {{7, 7}, {8, 8}, {8, 8}, {9, 9}},
         RegionState::Neither,
         0},
        {"an empty read-back", {}, RegionState::Neither, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const campaign::RegionVerdict verdict = campaign::JudgeRegion(c.now, before, after);
        EXPECT_EQ(verdict.state, c.state);
        if (c.state == RegionState::Neither) {
            EXPECT_EQ(verdict.firstPage, c.firstPage);
        }
    }
}

} // namespace
