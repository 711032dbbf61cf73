// The campaigns' starting states hold what their names say, and each upgrade
// kind's package carries what the kind names. One test: the states take a few
// upgrades to make.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

#include "tools/campaign/CampaignStates.h"

namespace {

using campaign::PreviousState;
using campaign::UpgradeKind;

TEST(CampaignStates, EachStateAndEachKindHoldWhatTheirNamesSay) {
    campaign::CampaignRig rig;
    const campaign::CampaignStates made = campaign::MakeCampaignStates(rig);
    struct Expect {
        std::optional<OsSlot> record;              // as the upgrader reads it
        std::optional<std::array<bool, 2>> intact; // slots matching their checksum records
        bool grownBad;                             // erases fail somewhere
    };
    const std::array<bool, 2> firstOnly = {true, false};
    const Expect expected[campaign::kCampaignStateCount] = {
        {OsSlot::First, firstOnly, false},                        // record names 1st
        {OsSlot::Second, std::array<bool, 2>{true, true}, false}, // record names 2nd
        {OsSlot::First, firstOnly, false},                        // factory state
        {std::nullopt, firstOnly, false},                         // no slot record
        {OsSlot::First, firstOnly, false},                        // record in block 259
        {OsSlot::Second, std::nullopt, true},                     // state 1's chip, grown bad
        {OsSlot::Second, std::nullopt, true},                     // blocks in the boot loader,
        {OsSlot::Second, std::nullopt, true},                     // all eight record blocks,
        {OsSlot::Second, std::nullopt, true},                     // all eight checksum blocks
    };
    ASSERT_EQ(made.states.size(), campaign::kCampaignStateCount);
    for (uint32_t i = 0; i < campaign::kCampaignStateCount; ++i) {
        const PreviousState& state = made.states[i];
        SCOPED_TRACE(state.name);
        campaign::RestoreState(rig, state);
        EXPECT_EQ(rig.ReadSlotRecord(), expected[i].record);
        if (expected[i].intact) {
            EXPECT_EQ(rig.SlotsIntact(), *expected[i].intact);
        }
        EXPECT_EQ(!state.faults.eraseFails.empty(), expected[i].grownBad);
        EXPECT_EQ(state.previous, expected[i].record.value_or(OsSlot::First));
        EXPECT_EQ(state.files.empty(), i == 2) << "an installed application but at the factory";
    }
    EXPECT_EQ(made.states[4].faults.badBlocks, (std::set<uint32_t>{256, 257, 258}));
    EXPECT_EQ(made.states[7].faults.eraseFails.size(), 8u);

    struct Kind {
        UpgradeKind kind;
        size_t images; // OS images staged
        bool app;
    };
    const Kind kinds[] = {
        {UpgradeKind::NkSameStart, 1, false}, {UpgradeKind::NkNewStart, 1, false},
        {UpgradeKind::NandNk, 2, false},      {UpgradeKind::AllImages, 5, true},
        {UpgradeKind::Application, 0, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(campaign::UpgradeKindName(k.kind));
        EXPECT_EQ(campaign::UpgradeKindFromName(campaign::UpgradeKindName(k.kind)), k.kind);
        rig.PutPackage(campaign::UpgradeKindPackage(made.states[0], k.kind));
        nandtool::PackageImages images;
        std::string error;
        EXPECT_EQ(rig.ReadExpected(images, error), k.images != 0) << error;
        EXPECT_EQ(images.images.size(), k.images);
        const campaign::Bytes package = campaign::UpgradeKindPackage(made.states[0], k.kind);
        EXPECT_EQ(!campaign::IntendedAppTree(package).empty(), k.app);
    }
    // State 1's upgrade with all images brings an NK near the slot's size.
    rig.PutPackage(campaign::UpgradeKindPackage(made.states[1], UpgradeKind::AllImages));
    nandtool::PackageImages large;
    std::string error;
    ASSERT_TRUE(rig.ReadExpected(large, error)) << error;
    EXPECT_GT(large.images.at(FLASH_TARGET_NK).size(), kOsSlotLength - 512 * 1024);
}

} // namespace
