#include "tools/campaign/CampaignStates.h"

#include <sstream>
#include <stdexcept>

#include "nand/Fmd.h"
#include "tools/campaign/DamagedPackage.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/nandtool/NandCreate.h"

namespace campaign {

namespace {

constexpr uint32_t kBlockBytes = kNandBlockSize;
// Differs from the 0x80001000 and 0x80002000 of the earlier upgrades, so a boot configuration that
// still names the old image shows.
constexpr uint32_t kNewImageStart = 0x80003000;
// An NK near the slot's size: 9088 of its 9216 pages.
constexpr uint32_t kLargeNk = kOsSlotLength - 256 * 1024;

// Turns the map's byte offset into a block number. The division drops a remainder, so the item
// must start on a block boundary: offset 0x2000000 / 0x20000 gives block 256.
uint32_t FirstBlock(FlashItem item) {
    return FlashMapItem(item).startOffset / kBlockBytes;
}

// Images of realistic size where a region holds one copy: a 200 KiB boot loader
// (100 of its region's 128 pages) and logos of 1600 KiB (800 of their regions'
// 896 pages, so one block turning bad still leaves room).
ImageSizes RealisticSizes(uint32_t nk) {
    ImageSizes sizes;
    sizes.nk = nk;
    sizes.mboot = 200 * 1024;
    sizes.logo = 1600 * 1024;
    return sizes;
}

Bytes Package(const OsImages& images, const Bytes& app) {
    fwpack::PackageInput input;
    input.osImages = images;
    // An empty `app` leaves the application archive out of the package altogether instead of
    // adding an empty one.
    if (!app.empty()) {
        input.rawAppArchive = app;
    }
    input.osVersion = u"CAMPAIGN";
    return fwpack::BuildPackage(input);
}

// An earlier upgrade with all five images and an application archive.
void Upgrade(CampaignRig& rig, const OsImages& images, uint32_t appSeed) {
    // SmallAppArchive needs somewhere to put its file tree; it is not used here because Capture
    // reads the files back from the application folder.
    FileTree installed;
    rig.PutPackage(Package(images, SmallAppArchive(appSeed, installed)));
    const UpgradeOutcome run = rig.RunUpgrade();
    if (run.upgradeResult != 1) {
        throw std::runtime_error("an earlier upgrade failed: " + PanelText(run.panels));
    }
}

// Block 0 as a boot loader leaves it: every page carries data, which the
// upgrade must keep.
void ProgramBootBlock(CampaignRig& rig) {
    Bytes blockZero(SimulatedNand::kDataSize * SimulatedNand::kPagesPerBlock);
    for (size_t i = 0; i < blockZero.size(); ++i) {
        // Since 2048 * 7 is a multiple of 256, i * 7 alone would repeat the same bytes on every
        // page. Adding the page number i / 2048 keeps pages apart: page 0 starts with 0x5A, page 1
        // with 0x5B.
        blockZero[i] = static_cast<uint8_t>((i * 7 + i / 2048) ^ 0x5A);
    }
    if (!rig.ProgramPages(0, blockZero)) {
        throw std::runtime_error("block 0 cannot be programmed");
    }
}

// The snapshot covers the chip but not the application files, so both are taken at the same
// moment. The chip's faults are not read from the rig: a caller that installed some must pass them
// again, or a later restore runs without them.
PreviousState Capture(CampaignRig& rig, std::string name, OsSlot previous, uint32_t start,
                      const NandFaults& faults = {}) {
    PreviousState state;
    state.name = std::move(name);
    state.chip = rig.Snapshot();
    state.files = ReadFileTree(rig.AppFolder());
    state.faults = faults;
    state.previous = previous;
    state.imageStart = start;
    return state;
}

// The state with erases failing in these blocks (grown bad, not yet marked).
PreviousState WithGrownBadBlocks(const PreviousState& base, std::string name,
                                 const std::set<uint32_t>& blocks) {
    // The chip content stays that of `base`; the failing erases come into force when the state is
    // restored. Clearing largeNk makes an all-images upgrade of this state use the 96 KiB NK.
    PreviousState state = base;
    state.name = std::move(name);
    state.largeNk = false;
    state.faults.eraseFails.insert(blocks.begin(), blocks.end());
    return state;
}

std::set<uint32_t> BlockRun(uint32_t first, uint32_t count) {
    std::set<uint32_t> blocks;
    for (uint32_t i = 0; i < count; ++i) {
        blocks.insert(first + i);
    }
    return blocks;
}

// Every block a record of `item` may use.
std::set<uint32_t> WholeRecordRange(FlashItem item) {
    // `end` is exclusive, so end - first is the number of blocks.
    const BlockRange range = RecordBlockRange(item, kBlockBytes, SimulatedNand::kBlocks);
    return BlockRun(range.first, range.end - range.first);
}

OsImages KindImages(UpgradeKind kind, const PreviousState& state) {
    // The large NK is used just for an all-images package on a state marked largeNk. NkSameStart
    // repeats the state's own image start, while the other kinds move to kNewImageStart. An
    // application upgrade falls through to an empty map, which callers read as "no OS images".
    const bool all = kind == UpgradeKind::AllImages;
    const uint32_t start = kind == UpgradeKind::NkSameStart ? state.imageStart : kNewImageStart;
    OsImages images =
        SmallOsImages(21, start, RealisticSizes(all && state.largeNk ? kLargeNk : 96 * 1024));
    switch (kind) {
    case UpgradeKind::NkSameStart:
    case UpgradeKind::NkNewStart:
        return {{"NK.NB0", images.at("NK.NB0")}};
    case UpgradeKind::NandNk:
        return {{"NAND.NB0", images.at("NAND.NB0")}, {"NK.NB0", images.at("NK.NB0")}};
    case UpgradeKind::AllImages:
        return images;
    case UpgradeKind::Application:
        break;
    }
    return {};
}

} // namespace

const char* UpgradeKindName(UpgradeKind kind) {
    switch (kind) {
    case UpgradeKind::NkSameStart:
        return "nk-same-start";
    case UpgradeKind::NkNewStart:
        return "nk-new-start";
    case UpgradeKind::NandNk:
        return "nand-nk";
    case UpgradeKind::AllImages:
        return "all-images";
    case UpgradeKind::Application:
        return "application";
    }
    return "?";
}

std::optional<UpgradeKind> UpgradeKindFromName(std::string_view name) {
    // Compares against UpgradeKindName, so the spelling of each name is kept in one place; an
    // unknown name gives nullopt.
    for (UpgradeKind kind : kUpgradeKinds) {
        if (name == UpgradeKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

NandFaults MergeFaults(const NandFaults& state, const NandFaults& extra) {
    // Starting from `extra` means that every setting not merged below comes from `extra` alone.
    // The state's read flips are appended after the extra ones.
    NandFaults faults = extra;
    faults.badBlocks.insert(state.badBlocks.begin(), state.badBlocks.end());
    faults.eraseFails.insert(state.eraseFails.begin(), state.eraseFails.end());
    faults.programFails.insert(state.programFails.begin(), state.programFails.end());
    faults.readFlips.insert(faults.readFlips.end(), state.readFlips.begin(), state.readFlips.end());
    return faults;
}

void RestoreState(CampaignRig& rig, const PreviousState& state, const NandFaults& extra,
                  const FileFaults& files) {
    // The package on the SD card is not part of a state, so the caller puts it there separately.
    rig.Restore(state.chip, MergeFaults(state.faults, extra), files);
    WriteFileTree(rig.AppFolder(), state.files);
}

CampaignStates MakeCampaignStates(CampaignRig& rig) {
    const OsImages first = SmallOsImages(11, 0x80001000, RealisticSizes(96 * 1024));
    const OsImages second = SmallOsImages(12, 0x80002000, RealisticSizes(kLargeNk));
    CampaignStates result;
    std::vector<PreviousState>& states = result.states;

    rig.InstallErasedChip();
    WriteFileTree(rig.AppFolder(), {});
    ProgramBootBlock(rig);
    Upgrade(rig, first, 100);
    states.push_back(Capture(rig, "record names 1st", OsSlot::First, 0x80001000));
    // Runs on top of the first upgrade without a fresh chip, so slot 1st keeps its image while the
    // new one goes to slot 2nd.
    Upgrade(rig, second, 150);
    states.push_back(Capture(rig, "record names 2nd", OsSlot::Second, 0x80002000));
    states.back().largeNk = true; // and holds one in slot 2nd

    rig.InstallErasedChip();
    WriteFileTree(rig.AppFolder(), {});
    std::ostringstream errors;
    std::string summary;
    // The factory content is written through the driver directly, so the driver is initialised for
    // the newly installed chip first.
    if (FMD_Init(nullptr, nullptr, nullptr) == nullptr ||
        !nandtool::WriteFactoryContent(summary, errors)) {
        throw std::runtime_error("the factory content cannot be written: " + errors.str());
    }
    states.push_back(
        Capture(rig, "factory state, slot 2nd empty", OsSlot::First, nandtool::kFactoryImageStart));

    // The record's block erased: slot 1st still matches its checksum record.
    RestoreState(rig, states[0]);
    if (FMD_Init(nullptr, nullptr, nullptr) == nullptr ||
        !FMD_EraseBlock(FirstBlock(FlashItem::SlotRecord))) {
        throw std::runtime_error("the slot record's block cannot be erased");
    }
    states.push_back(Capture(rig, "no slot record", OsSlot::First, 0x80001000));

    NandFaults recordBlocksBad;
    // Blocks 256, 257 and 258 are bad before the upgrade runs, which pushes the record to 259. The
    // same faults go into the captured state so that they return with each restore.
    recordBlocksBad.badBlocks = BlockRun(FirstBlock(FlashItem::SlotRecord), 3);
    rig.InstallErasedChip(recordBlocksBad);
    WriteFileTree(rig.AppFolder(), {});
    ProgramBootBlock(rig);
    Upgrade(rig, first, 100);
    states.push_back(Capture(rig, "record in block 259 (256-258 bad)", OsSlot::First, 0x80001000,
                             recordBlocksBad));

    // From "record names 2nd" (record in block 257, the checksum records in 264
    // and 272): the blocks the next upgrade tries turn bad.
    const PreviousState& full = states[1];
    // With the current record in 257, `record` is block 256. The checksum blocks used below are
    // 265 and 273, next to the current ones in 264 and 272.
    const uint32_t record = FirstBlock(FlashItem::SlotRecord);
    const uint32_t checksum1st = FirstBlock(FlashItem::Checksum1st);
    const uint32_t checksum2nd = FirstBlock(FlashItem::Checksum2nd);
    states.push_back(WithGrownBadBlocks(
        full, "grown bad blocks in every region but the boot loader and in all record ranges",
        {FirstBlock(FlashItem::BootLogo) + 1, FirstBlock(FlashItem::EmergencyLogo) + 1,
         FirstBlock(FlashItem::OsSlot1st) + 3, FirstBlock(FlashItem::OsSlot2nd) + 3, record,
         checksum1st + 1, checksum2nd + 1}));
    // Kept apart from the other regions because the boot loader has no room to spare: its 128
    // pages are two blocks, and losing one leaves 64 pages for an image of 100.
    states.push_back(WithGrownBadBlocks(full, "a grown bad block in the boot loader",
                                        {FirstBlock(FlashItem::BootLoader) + 1}));
    states.push_back(WithGrownBadBlocks(full, "all eight slot record blocks grown bad",
                                        WholeRecordRange(FlashItem::SlotRecord)));
    states.push_back(WithGrownBadBlocks(full, "all eight checksum blocks of slot 1st grown bad",
                                        WholeRecordRange(FlashItem::Checksum1st)));
    // Catches a state added or removed here without changing kCampaignStateCount.
    if (states.size() != kCampaignStateCount) {
        throw std::logic_error("the campaign states are " + std::to_string(states.size()));
    }
    return result;
}

Bytes UpgradeKindPackage(const PreviousState& state, UpgradeKind kind) {
    FileTree installed;
    // Seed 200 differs from the 100 and 150 of the earlier upgrades, so the archive is not drawn
    // from the same seed as the installed one.
    const Bytes app = kind == UpgradeKind::AllImages || kind == UpgradeKind::Application
                          ? SmallAppArchive(200, installed)
                          : Bytes{};
    return Package(KindImages(kind, state), app);
}

UpgradeCase MakeUpgradeCase(CampaignRig& rig, const PreviousState& state, UpgradeKind kind) {
    UpgradeCase result;
    // Stores a pointer, not a copy: `state` must outlive the case and must not move, as it would
    // if its vector were reallocated.
    result.state = &state;
    result.kind = kind;
    result.package = UpgradeKindPackage(state, kind);
    result.hasOs = !KindImages(kind, state).empty();
    result.hasApp = kind == UpgradeKind::AllImages || kind == UpgradeKind::Application;
    // Must come before ReadExpected and RunUpgrade, which both take the package from the SD card.
    rig.PutPackage(result.package);
    std::string error;
    if (result.hasOs && !rig.ReadExpected(result.expected, error)) {
        throw std::runtime_error(error);
    }
    // Computed from the package rather than read back after the run; without an application part
    // the files should stay as the state has them.
    result.filesAfter =
        result.hasApp ? Overlay(state.files, IntendedAppTree(result.package)) : state.files;
    RestoreState(rig, state);
    result.before = rig.ReadSingleCopyRegions();
    // Reading the regions clears the chip's faults, so the state is restored a second time;
    // otherwise the run below would not meet its grown bad blocks.
    RestoreState(rig, state);
    result.traced = rig.RunUpgrade();
    // A failure is recorded instead of thrown, unlike in Upgrade, because a state's bad blocks can
    // leave an image without enough room.
    result.uncutSucceeds = result.traced.upgradeResult == 1;
    result.after = rig.ReadSingleCopyRegions();
    return result;
}

} // namespace campaign
