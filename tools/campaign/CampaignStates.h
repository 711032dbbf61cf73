// The starting states of the fault and power-cut campaigns: a chip on which an
// earlier upgrade has been done, with the previous OS image in one slot, and the
// package whose upgrade each run tries.
#pragma once

#include <string>
#include <vector>

#include "tools/campaign/CampaignRig.h"

namespace campaign {

struct PreviousState {
    std::string name; // "record names 1st"
    ChipSnapshot chip;
    OsSlot previous = OsSlot::First; // the slot the record names
    Bytes previousImage;             // the OS image in that slot
    SingleCopyContent before;        // the single-copy regions on this chip
    SingleCopyContent after;         // and after an uncut upgrade from it
};

// The single-copy regions of `chip` before and after an uncut upgrade with the
// package on the SD card (only `faults`' factory bad blocks: they move pages).
// Leaves the chip as the upgrade left it.
void ReadRegionReferences(CampaignRig& rig, const ChipSnapshot& chip, const NandFaults& faults,
                          SingleCopyContent& before, SingleCopyContent& after);

struct CampaignStates {
    std::vector<PreviousState> states; // the record naming 1st, then 2nd
    Bytes package;                     // the package every run installs
    nandtool::PackageImages expected;  // its images as the upgrader stages them
};

// Made on `rig` with images of realistic size where a region holds one copy (a
// 200 KiB boot loader, logos near their regions' size): one, then two earlier
// upgrades with other packages (other image bytes and another image start
// address, so that a boot configuration left stale shows), and each state's
// single-copy regions before and after an uncut upgrade. Leaves the run's
// package on the SD card. Throws std::runtime_error when an earlier upgrade
// does not succeed.
CampaignStates MakeCampaignStates(CampaignRig& rig);

inline OsSlot OtherSlot(OsSlot slot) {
    return slot == OsSlot::First ? OsSlot::Second : OsSlot::First;
}

} // namespace campaign
