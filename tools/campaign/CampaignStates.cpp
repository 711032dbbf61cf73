#include "tools/campaign/CampaignStates.h"

#include <stdexcept>

namespace campaign {

namespace {

void Upgrade(CampaignRig& rig, const OsImages& images) {
    rig.PutPackage(BuildOsPackage(images));
    const UpgradeOutcome run = rig.RunUpgrade();
    if (run.result != 1) {
        throw std::runtime_error("an earlier upgrade failed: " + PanelText(run.panels));
    }
}

} // namespace

CampaignStates MakeCampaignStates(CampaignRig& rig) {
    const OsImages first = SmallOsImages(11, 0x80001000);
    const OsImages second = SmallOsImages(12, 0x80002000);
    const OsImages next = SmallOsImages(21, 0x80003000);
    CampaignStates result;

    // Block 0 as a boot loader leaves it: every page carries data, which the
    // upgrade must keep.
    rig.InstallErasedChip();
    Bytes blockZero(SimulatedNand::kDataSize * SimulatedNand::kPagesPerBlock);
    for (size_t i = 0; i < blockZero.size(); ++i) {
        blockZero[i] = static_cast<uint8_t>((i * 7 + i / 2048) ^ 0x5A);
    }
    if (!rig.ProgramPages(0, blockZero)) {
        throw std::runtime_error("block 0 cannot be programmed");
    }
    Upgrade(rig, first);
    result.states.push_back(
        {"record names 1st", rig.Snapshot(), OsSlot::First, first.at("NK.NB0")});
    Upgrade(rig, second);
    result.states.push_back(
        {"record names 2nd", rig.Snapshot(), OsSlot::Second, second.at("NK.NB0")});

    result.package = BuildOsPackage(next);
    rig.PutPackage(result.package);
    std::string error;
    if (!rig.ReadExpected(result.expected, error)) {
        throw std::runtime_error(error);
    }
    return result;
}

} // namespace campaign
