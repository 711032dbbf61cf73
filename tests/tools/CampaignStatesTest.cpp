// The campaigns' starting states hold what their names say, and each upgrade
// kind's package carries what the kind names.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <set>

#include "tools/campaign/CampaignStates.h"

namespace {

using campaign::CampaignRig;
using campaign::PreviousState;
using campaign::UpgradeCase;
using campaign::UpgradeKind;

class CampaignStatesTest : public ::testing::Test {
protected:
    // Made once: the states take a few upgrades.
    static void SetUpTestSuite() {
        rig_ = std::make_unique<CampaignRig>();
        states_ = std::make_unique<campaign::CampaignStates>(campaign::MakeCampaignStates(*rig_));
    }
    static void TearDownTestSuite() {
        states_.reset();
        rig_.reset();
    }
    static std::unique_ptr<CampaignRig> rig_;
    static std::unique_ptr<campaign::CampaignStates> states_;
};

std::unique_ptr<CampaignRig> CampaignStatesTest::rig_;
std::unique_ptr<campaign::CampaignStates> CampaignStatesTest::states_;

TEST_F(CampaignStatesTest, EachStateHoldsWhatItsNameSays) {
    struct Expect {
        std::optional<OsSlot> record; // as the upgrader reads it
        std::array<bool, 2> intact;   // slots that match their checksum records
        bool grownBad;                // erases fail somewhere
    };
    const Expect expected[campaign::kCampaignStateCount] = {
        {OsSlot::First, {true, false}, false}, // record names 1st
        {OsSlot::Second, {true, true}, false}, // record names 2nd
        {OsSlot::First, {true, false}, false}, // factory state, slot 2nd empty
        {std::nullopt, {true, false}, false},  // no slot record
        {OsSlot::First, {true, false}, false}, // record in block 259
        {OsSlot::Second, {true, true}, true},  // grown bad blocks everywhere
        {OsSlot::Second, {true, true}, true},  // ... in the boot loader
        {OsSlot::Second, {true, true}, true},  // ... all eight record blocks
        {OsSlot::Second, {true, true}, true},  // ... all eight checksum blocks of 1st
    };
    ASSERT_EQ(states_->states.size(), campaign::kCampaignStateCount);
    for (uint32_t i = 0; i < campaign::kCampaignStateCount; ++i) {
        const PreviousState& state = states_->states[i];
        SCOPED_TRACE(state.name);
        campaign::RestoreState(*rig_, state);
        EXPECT_EQ(rig_->ReadSlotRecord(), expected[i].record);
        EXPECT_EQ(rig_->SlotsIntact(), expected[i].intact);
        EXPECT_EQ(!state.faults.eraseFails.empty(), expected[i].grownBad);
        EXPECT_EQ(state.previous, expected[i].record.value_or(OsSlot::First));
    }
    EXPECT_EQ(states_->states[4].faults.badBlocks, (std::set<uint32_t>{256, 257, 258}));
    EXPECT_EQ(states_->states[7].faults.eraseFails.size(), 8u);
}

TEST_F(CampaignStatesTest, EachKindsPackageCarriesWhatTheKindNames) {
    struct Expect {
        UpgradeKind kind;
        size_t images; // OS images staged
        bool app;
    };
    const Expect kinds[] = {
        {UpgradeKind::NkSameStart, 1, false}, {UpgradeKind::NkNewStart, 1, false},
        {UpgradeKind::NandNk, 2, false},      {UpgradeKind::AllImages, 5, true},
        {UpgradeKind::Application, 0, true},
    };
    const PreviousState& state = states_->states[0];
    for (const Expect& k : kinds) {
        SCOPED_TRACE(campaign::UpgradeKindName(k.kind));
        EXPECT_EQ(campaign::UpgradeKindFromName(campaign::UpgradeKindName(k.kind)), k.kind);
        const UpgradeCase upgrade = campaign::MakeUpgradeCase(*rig_, state, k.kind);
        EXPECT_TRUE(upgrade.uncutSucceeds);
        EXPECT_EQ(upgrade.hasOs, k.images != 0);
        EXPECT_EQ(upgrade.expected.images.size(), k.images);
        EXPECT_EQ(upgrade.hasApp, k.app);
        EXPECT_EQ(upgrade.filesAfter != state.files, k.app);
    }
    // One state's upgrade brings an NK near the slot's size.
    const UpgradeCase large =
        campaign::MakeUpgradeCase(*rig_, states_->states[1], UpgradeKind::AllImages);
    EXPECT_GT(large.expected.images.at(FLASH_TARGET_NK).size(), kOsSlotLength - 512 * 1024);
}

} // namespace
