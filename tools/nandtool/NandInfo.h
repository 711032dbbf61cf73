// `nandtool info`: what an image holds, read through the flash driver the
// upgrader uses: the block marks, the boot configuration, the slot record and
// both checksum records (checked against their slots), each region's pages, and
// an ECC scan of the raw pages.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandImage.h"

namespace nandtool {

struct BootConfigReport {
    bool readable = false; // page 0 came through the driver
    std::string damage;    // which chunks failed when not
    bool erased = false;   // page 0 holds nothing
    BootConfigFields fields;
};

struct SlotRecordReport {
    std::optional<uint32_t> block; // the first block of the area with status exactly reserved
    bool readable = false;
    bool magicValid = false;
    std::string slotText;                   // bytes 9-11 as characters
    std::optional<OsSlot> slot;             // when they name a slot
    OsSlot nextUpgradeSlot = OsSlot::First; // where the upgrader would put the next image
};

struct ChecksumReport {
    OsSlot slot = OsSlot::First;
    std::optional<uint32_t> block;
    bool present = false; // a record page is there (not erased)
    bool readable = false;
    uint32_t stored = 0;
    uint32_t computed = 0; // sum of the slot's pages as read through the driver
    uint32_t pagesSummed = 0;
    std::vector<uint32_t> unreadablePages;
    bool Matches() const {
        return present && readable && unreadablePages.empty() && stored == computed;
    }
};

struct RegionReport {
    const FlashRegion* region = nullptr;
    RegionWalk walk;
    uint32_t programmedPages = 0;       // pages of the walk that are not erased
    std::optional<uint32_t> imageStart; // OS slots: the start address in the image header
};

struct EccProblem {
    uint32_t page = 0;
    uint32_t chunk = 0;
    ChunkCheck check;
};

struct EccScan {
    uint32_t firstBlock = 0;
    uint32_t endBlock = 0;
    uint64_t cleanChunks = 0;
    uint64_t correctedChunks = 0;
    uint64_t codeErrorChunks = 0;
    uint64_t uncorrectableChunks = 0;
    uint64_t erasedPages = 0;
    std::vector<EccProblem> problems;
};

struct InfoReport {
    std::vector<uint32_t> blockStatus; // FMD_GetBlockStatus of every block
    BootConfigReport bootConfig;
    SlotRecordReport slotRecord;
    ChecksumReport checksums[2]; // slot "1st", slot "2nd"
    std::vector<RegionReport> regions;
    EccScan ecc;
};

enum class ScanRange { RawArea, WholeChip };

InfoReport InspectImage(MountedImage& image, ScanRange range);
void FormatInfo(const InfoReport& report, std::ostream& out);

// The parts of the inspection that verify shares.
SlotRecordReport InspectSlotRecord(MountedImage& image);

// The block map character for a status: '.' good, 'R' reserved, 'O' read-only,
// 'r' reserved and read-only, 'B' bad, '?' unknown.
char BlockMark(uint32_t status);

// The start address in an OS image programmed in a region's pages.
std::optional<uint32_t> ProgrammedImageStart(const RegionWalk& walk, uint32_t bytesPerPage);

} // namespace nandtool
