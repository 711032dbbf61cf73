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

// Images of realistic size where a region holds one copy: a 200 KiB boot
// loader (100 of its region's 128 pages) and logos of 1600 KiB (800 of their
// regions' 896 pages, so one block turning bad still leaves room).
ImageSizes RealisticSizes() {
    ImageSizes sizes;
    sizes.mboot = 200 * 1024;
    sizes.logo = 1600 * 1024;
    return sizes;
}

CampaignStates MakeCampaignStates(CampaignRig& rig) {
    const ImageSizes sizes = RealisticSizes();
    const OsImages first = SmallOsImages(11, 0x80001000, sizes);
    const OsImages second = SmallOsImages(12, 0x80002000, sizes);
    const OsImages next = SmallOsImages(21, 0x80003000, sizes);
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
        {"record names 1st", rig.Snapshot(), OsSlot::First, first.at("NK.NB0"), {}, {}});
    Upgrade(rig, second);
    result.states.push_back(
        {"record names 2nd", rig.Snapshot(), OsSlot::Second, second.at("NK.NB0"), {}, {}});

    result.package = BuildOsPackage(next);
    rig.PutPackage(result.package);
    std::string error;
    if (!rig.ReadExpected(result.expected, error)) {
        throw std::runtime_error(error);
    }
    for (PreviousState& state : result.states) {
        ReadRegionReferences(rig, state.chip, {}, state.before, state.after);
    }
    return result;
}

void ReadRegionReferences(CampaignRig& rig, const ChipSnapshot& chip, const NandFaults& faults,
                          SingleCopyContent& before, SingleCopyContent& after) {
    NandFaults marks;
    marks.badBlocks = faults.badBlocks;
    rig.Restore(chip, marks);
    before = rig.ReadSingleCopyRegions();
    const UpgradeOutcome run = rig.RunUpgrade();
    if (run.result != 1) {
        throw std::runtime_error("the uncut upgrade failed: " + PanelText(run.panels));
    }
    after = rig.ReadSingleCopyRegions();
}

} // namespace campaign
