// The campaign rig: an in-process upgrade verifies, snapshots give the same start
// to every run, and the read-back checks see what they are meant to see.
#include <gtest/gtest.h>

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

TEST_F(CampaignRigTest, TracedRunFindsTheBlockZeroAndRecordOperations) {
    const UpgradeOutcome run = rig.RunUpgrade();
    ASSERT_EQ(run.result, 1);
    // The boot page step leaves the erased block 0 as it is; the boot
    // configuration erases it once and programs its 64 pages.
    EXPECT_EQ(run.spans.blockZero.size(), 65u);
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

} // namespace
