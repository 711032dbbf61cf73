#include "tools/campaign/CampaignStates.h"

#include <stdexcept>

namespace campaign {

namespace {

void Upgrade(CampaignRig& rig, const OsImages& images) {
    rig.PutPackage(BuildOsPackage(images));
    const UpgradeOutcome run = rig.RunOsUpgrade();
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

    rig.InstallErasedChip();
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
