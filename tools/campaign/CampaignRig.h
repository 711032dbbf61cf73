// The test rig of the reliability campaigns: one simulated device in this
// process (a temporary device folder with the SD card and NAND Flash stores, an
// in-memory chip), upgrades run in process by the worker's own steps, chip
// snapshots so that every run can start from the same state, and the read-back
// checks that decide whether a run left the flash as it should.
//
// Typical use:
//   CampaignRig rig;                          // device folder, erased chip
//   rig.PutPackage(BuildOsPackage(images));   // "\SD Card\VTQX40FWDATA.FWD"
//   rig.RunUpgrade();                         // "previous upgrade done"
//   const ChipSnapshot base = rig.Snapshot();
//   for (...) {
//       rig.Restore(base, faults);            // fresh chip, same content
//       const UpgradeOutcome run = rig.RunUpgrade();
//       ... rig.Verify(expected), rig.ReadSlotRecord(), rig.SlotHolds(...) ...
//   }
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "nand/PageLayout.h"
#include "platform/sim/FileFaults.h"
#include "platform/sim/SimulatedNand.h"
#include "tools/common/DeviceFolder.h"
#include "tools/common/RecordingContext.h"
#include "tools/nandtool/NandVerify.h"
#include "tools/nandtool/PackageImages.h"

namespace campaign {

using Bytes = std::vector<uint8_t>;
using platform::sim::NandFaults;
using platform::sim::SimulatedNand;

// Bytes of a page's spare area that hold the block marks: the OEM flags (the
// reserved and read-only marks) and the bad-block byte. No code covers them.
inline constexpr uint32_t kOemFlagsSpareByte = nand::kOemFlagsRegion.offset;
inline constexpr uint32_t kBadBlockSpareByte = nand::kBadBlockRegion.offset;

// A read flip every later reader meets the same way: a lasting flip that
// inverts a bit of a block mark on a block's first page (its first bit or, of
// two, its second). The read-backs keep such flips.
bool LastingMarkFlip(const platform::sim::ReadFlip& flip);
bool KeepsLastingMarkFlips(const NandFaults& faults);

// How much faster than real time the device clock runs under a rig.
inline constexpr double kCampaignTimeScale = 1000.0;

// The first block of the area nothing may touch (the end of the reserved area).
inline constexpr uint32_t kFirstBlockOutside = kReservedAreaBytes / kNandBlockSize; // 504

// OS images by archive name: "NAND.NB0", "MBOOT.NB0", "NK.NB0", "BOOTLOGO.BIN",
// "EMERGENCY.BIN".
using OsImages = std::map<std::string, Bytes>;

// Sizes of the images SmallOsImages makes (small, so that a run is quick; the OS
// slot is still programmed in full, as every upgrade does).
struct ImageSizes {
    uint32_t nk = 96 * 1024;
    uint32_t mboot = 24 * 1024;
    uint32_t logo = 20 * 1024;
    uint32_t nandPage = 8 * 1024;
};

// All five images with bytes drawn from `seed`; NK carries a header record that
// names `imageStart` (give two packages different starts so that a boot
// configuration left stale shows).
OsImages SmallOsImages(uint32_t seed, uint32_t imageStart, const ImageSizes& sizes = {});
// A package with only the OS archive.
Bytes BuildOsPackage(const OsImages& images);

using Panel = tools::Panel;

// Where the operations of the steps on block 0 and of the slot record writing
// fall in a run, by operation index (0 = the run's first erase or program), as
// the flash steps' own events delimit them.
struct StepSpans {
    std::vector<uint64_t> blockZero;     // boot page and boot configuration
    std::vector<uint64_t> bootConfig;    // the boot configuration's alone
    std::vector<uint64_t> slotRecord;    // slot record and checksum record
    std::vector<uint64_t> bootLoader;    // the boot loader region
    std::vector<uint64_t> bootLogo;      // the boot logo region
    std::vector<uint64_t> emergencyLogo; // the emergency logo region
};

// The regions the flash holds one copy of: block 0 (boot page and boot
// configuration), the boot loader and the two logos.
enum class SingleCopyRegion { BlockZero, BootLoader, BootLogo, EmergencyLogo };
inline constexpr SingleCopyRegion kSingleCopyRegions[] = {
    SingleCopyRegion::BlockZero, SingleCopyRegion::BootLoader, SingleCopyRegion::BootLogo,
    SingleCopyRegion::EmergencyLogo};
const char* SingleCopyRegionName(SingleCopyRegion region); // "block 0", "boot loader", ...
// The operations of the steps that rewrite the region.
const std::vector<uint64_t>& SingleCopySpan(const StepSpans& spans, SingleCopyRegion region);

// A region's pages as the read-back sees them (block 0: its 64 pages; the
// others: the region's pages, bad blocks skipped); an unreadable page is empty.
using RegionPages = std::vector<Bytes>;
using SingleCopyContent = std::map<SingleCopyRegion, RegionPages>;

// How a region stands against its content before and after an upgrade.
enum class RegionState { Old, New, Neither };
struct RegionVerdict {
    RegionState state = RegionState::Old;
    uint32_t firstPage = 0; // Neither: the first page that differs from the old content
};
// Whether the region holds the reference's content page by page (pages one side
// has beyond the other's end, where a block that turned bad shortened the walk,
// erased).
bool RegionHolds(const RegionPages& now, const RegionPages& reference);
RegionVerdict JudgeRegion(const RegionPages& now, const RegionPages& before,
                          const RegionPages& after);
// The first page of `now` that differs from the reference's (or the shorter one's end).
uint32_t FirstDifferentPage(const RegionPages& now, const RegionPages& reference);

// How the boot configuration in block 0 stands against the OS image the device
// starts: the image in the slot the slot record names.
struct BootAgreement {
    bool judged = false; // page 0 read through the driver (else it is erased or unreadable)
    bool agrees =
        false;        // launch address and image start are the slot image's, the length the slot's
    std::string text; // what disagrees, or why nothing was judged
};

// What one upgrade did, seen from outside.
struct UpgradeOutcome {
    bool headerAccepted = false; // the controller's header check passed
    uint32_t updateKind = 0;     // the kind the header gave
    bool osStepRan = false;      // the header asked for OS images and the step ran
    int32_t result = 0;          // UpdateOsImages (0 when it did not run)
    bool appStepRan = false;     // the application step ran
    int32_t appResult = 0;       // UpdateApplication (0 when it did not run)
    int32_t upgradeResult = 0;   // the worker's result over the steps that ran
    std::vector<Panel> panels;
    std::vector<int32_t> progress; // changed percentages, in order
    bool powerCut = false;         // the chip's or the file system's power went
    uint64_t flashOperations = 0;  // erases and programs carried out
    uint64_t fileWrites = 0;       // file writes carried out
    uint64_t appFirstWrite = 0;    // the file writes before the application step's first
    StepSpans spans;
    bool crashed = false; // an exception left the upgrade
    std::string crash;
};

// The chip's content: every block that is not wholly erased, kept raw (data and
// spare), and the copy of block 0 the upgrader keeps in the flash file system
// while it rewrites block 0 (on the device that file system lives on the same
// chip, so the copy belongs to this content). Restoring it gives a fresh chip
// with this content.
class ChipSnapshot {
public:
    bool Holds(uint32_t block) const { return blocks_.count(block) != 0; }
    // The raw block, or null when it was erased.
    const Bytes* Block(uint32_t block) const;

private:
    friend class CampaignRig;
    std::map<uint32_t, Bytes> blocks_;
    std::optional<Bytes> blockZeroCopy_;
};

// Removes the device folders of every rig that is alive; for a campaign that
// is ending on a signal, whose rigs are never destroyed.
void RemoveLiveRigFolders();

class RigFlash;

class CampaignRig {
public:
    // Makes the device folder (set as this process's device root), installs an
    // erased in-memory chip and turns the debug output away from standard error.
    CampaignRig();
    ~CampaignRig(); // uninstalls the chip and removes the folder
    CampaignRig(const CampaignRig&) = delete;
    CampaignRig& operator=(const CampaignRig&) = delete;

    const std::filesystem::path& DeviceFolder() const { return folder_.Root(); }
    // Host path of "\NAND Flash", where the staging and the application files go.
    std::filesystem::path AppFolder() const;
    // Host path of the package on the SD card.
    std::filesystem::path PackagePath() const;
    void PutPackage(const Bytes& package);
    // The OS images as the upgrader stages them from the package on the SD card,
    // for Verify. False with `error` set when the package cannot be read.
    bool ReadExpected(nandtool::PackageImages& images, std::string& error) const;

    // A fresh erased chip with these faults (factory bad blocks marked).
    void InstallErasedChip(const NandFaults& faults = {});
    // A fresh chip with the snapshot's content and these faults: power on,
    // counters zero. Factory bad blocks of `faults` get their mark as well. The
    // file system's faults are `files` (its power on too, writes counted from
    // zero). Chip and file system share one power: a cut at either stops both.
    void Restore(const ChipSnapshot& snapshot, const NandFaults& faults = {},
                 const platform::sim::FileFaults& files = {});
    ChipSnapshot Snapshot() const;
    SimulatedNand& Chip();

    // One upgrade in process: the controller's header check and the worker's
    // steps (CheckPackageHeader, RunUpgradeSteps) with a context that records
    // the panels, the progress and the steps. A power cut does not end the
    // process: neither the chip nor the file system takes more changes and the
    // upgrade runs on to its failure.
    UpgradeOutcome RunUpgrade();

    // Read-back checks. Each first clears the chip's faults (read flips would
    // disturb the reading; the flash keeps the right data), except lasting
    // flips of a block's marks, which every later reader meets as well.
    nandtool::VerifyReport Verify(const nandtool::PackageImages& expected);
    // The slot the record names (as the upgrader's own reading finds it), none
    // when there is no valid record.
    std::optional<OsSlot> ReadSlotRecord();
    // Whether block 0's boot configuration points at the image of the slot the
    // record names; with no valid record, at the image of `unrecorded` (the
    // slot the device ran before).
    BootAgreement JudgeBootConfiguration(OsSlot unrecorded);
    // Whether each slot ("1st", "2nd") holds an image that matches its checksum
    // record, as the upgrader checks it when no slot record is valid.
    std::array<bool, 2> SlotsIntact();
    // Whether the slot's pages hold `image` as programming lays it down (bad
    // blocks skipped, padding repeated).
    bool SlotHolds(OsSlot slot, const Bytes& image);
    // Blocks of [first, end) whose raw content (data and spare) differs from
    // the snapshot's.
    std::vector<uint32_t> ChangedBlocks(const ChipSnapshot& before, uint32_t first,
                                        uint32_t end) const;
    // The blocks an OS slot may occupy (bad blocks push it on up to its limit).
    static std::pair<uint32_t, uint32_t> SlotBlocks(OsSlot slot);
    // Block 0 left erased: page 0 (the boot page with the boot configuration)
    // holds no data, so the device cannot start.
    bool BlockZeroErased() const;
    // Staging files and temporary application files below "\NAND Flash" (none
    // may stay after a completed run), by name.
    std::vector<std::string> StagingFilesLeft() const;
    // The single-copy regions as the read-back sees them now.
    SingleCopyContent ReadSingleCopyRegions();
    // Programs whole pages through the driver (earlier content, e.g. a boot
    // loader's block 0). False when the driver refuses one.
    bool ProgramPages(uint32_t firstPage, const Bytes& data);

private:
    std::unique_ptr<RigFlash> flash_; // the raw flash every chip of the rig works on
    double timeScale_ = 1.0;          // the device clock's scale before this rig
    // Made last, after the slow filling of the raw flash, so that a stop signal
    // never finds it made but not yet on the list of folders to remove.
    tools::DeviceFolder folder_{"qxcampaign"};
};

// Small helpers for reports.
std::string SlotText(std::optional<OsSlot> slot); // "1st", "2nd" or "none"
std::string PanelText(const std::vector<Panel>& panels);

} // namespace campaign
