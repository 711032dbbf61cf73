// The starting states of the fault and power-cut campaigns (a device on which
// earlier upgrades have been done, or one as it leaves the factory, some with
// grown bad blocks or without a slot record) and the upgrade cases tried from
// them: one package per upgrade kind, with what an uncut upgrade leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/FileFaults.h"
#include "tools/campaign/AppFiles.h"
#include "tools/campaign/CampaignRig.h"

namespace campaign {

using platform::sim::FileFaults;

struct PreviousState {
    std::string name; // "record names 1st"
    ChipSnapshot chip;
    FileTree files;          // below "\NAND Flash"
    NandFaults faults;       // what the chip brings to every run: its bad blocks
    OsSlot previous;         // the slot of the image the device runs
    uint32_t imageStart = 0; // the start address its boot configuration names
    bool largeNk = false;    // the upgrade with all images brings an NK near the slot's size
};

// What a package carries.
enum class UpgradeKind {
    NkSameStart, // NK.NB0 only, the start address of the running image
    NkNewStart,  // NK.NB0 only, another start address
    NandNk,      // NAND.NB0 and NK.NB0 (another start address)
    AllImages,   // all five images (an NK near the slot's size) and the application
    Application, // the application archive only
};
inline constexpr UpgradeKind kUpgradeKinds[] = {UpgradeKind::NkSameStart, UpgradeKind::NkNewStart,
                                                UpgradeKind::NandNk, UpgradeKind::AllImages,
                                                UpgradeKind::Application};
const char* UpgradeKindName(UpgradeKind kind); // "nk-same-start", ...
std::optional<UpgradeKind> UpgradeKindFromName(std::string_view name);

// One package tried from one state, with what an uncut upgrade leaves.
struct UpgradeCase {
    const PreviousState* state = nullptr;
    UpgradeKind kind = UpgradeKind::AllImages;
    Bytes package;
    bool hasOs = false;
    bool hasApp = false;
    nandtool::PackageImages expected; // its OS images as the upgrader stages them
    SingleCopyContent before;         // the single-copy regions in the state
    SingleCopyContent after;          // and after the uncut upgrade
    FileTree filesAfter;              // the tree a completed installation leaves
    UpgradeOutcome traced;            // the uncut upgrade
    bool uncutSucceeds = false;       // every step of it succeeded
};

struct CampaignStates {
    std::vector<PreviousState> states; // kCampaignStateCount of them
};
inline constexpr uint32_t kCampaignStateCount = 9;

// Made on `rig` with images of realistic size where a region holds one copy (a
// 200 KiB boot loader, logos near their regions' size) and an NK near the
// slot's size in state 1 (in slot 2nd, and in its upgrade with all images;
// other NKs are 96 KiB, the slot is programmed whole either way). The states:
//   0 record names 1st (slot 2nd empty)      1 record names 2nd (record in block 257)
//   2 factory state, slot 2nd empty           3 no slot record (slot 1st matches its checksum)
//   4 record in block 259 (256-258 bad)       5 grown bad blocks in every region but the
//   6 a grown bad block in the boot loader      boot loader, in all three record ranges
//   7 all eight slot record blocks grown bad  8 all eight checksum blocks of slot 1st grown bad
// Throws std::runtime_error when an earlier upgrade does not succeed.
CampaignStates MakeCampaignStates(CampaignRig& rig);

// The chip and the files of the state, with its bad blocks and `extra` faults;
// the file system's faults `files` (power on).
void RestoreState(CampaignRig& rig, const PreviousState& state, const NandFaults& extra = {},
                  const FileFaults& files = {});

// The package of the kind's upgrade from the state.
Bytes UpgradeKindPackage(const PreviousState& state, UpgradeKind kind);

// Puts the kind's package on the SD card and runs the uncut upgrade from the state.
UpgradeCase MakeUpgradeCase(CampaignRig& rig, const PreviousState& state, UpgradeKind kind);

// The state's faults and `extra` together.
NandFaults MergeFaults(const NandFaults& state, const NandFaults& extra);

inline OsSlot OtherSlot(OsSlot slot) {
    return slot == OsSlot::First ? OsSlot::Second : OsSlot::First;
}

} // namespace campaign
