// `nandtool info`'s inspection: what an image holds, read through the flash
// driver the upgrader uses: the block marks, the boot configuration, the slot
// record and both checksum records (checked against their slots), each region's
// pages, and an ECC scan of the raw pages. Its text is in NandInfoText.h, its
// JSON in NandJson.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
    bool operator==(const BootConfigReport&) const = default;
};

struct SlotRecordReport {
    std::optional<uint32_t> block; // the first block of the area with status exactly reserved
    bool readable = false;
    bool magicValid = false;
    std::string slotText;       // bytes 9-11 as characters
    std::optional<OsSlot> slot; // when they name a slot
    // Where the upgrader would put the next image, by its rule over everything
    // an inspection of the image found (InspectImage sets it).
    OsSlot nextUpgradeSlot = OsSlot::First;
    bool operator==(const SlotRecordReport&) const = default;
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
    bool operator==(const ChecksumReport&) const = default;
};

struct RegionReport {
    const FlashRegion* region = nullptr;
    RegionWalk walk;
    uint32_t programmedPages = 0;       // pages of the walk that are not erased
    std::optional<uint32_t> imageStart; // OS slots: the start address in the image header
    bool operator==(const RegionReport&) const = default;
};

struct EccProblem {
    uint32_t page = 0;
    uint32_t chunk = 0;
    ChunkCheck check;
    bool operator==(const EccProblem&) const = default;
};

struct EccScan {
    uint32_t firstBlock = 0;
    uint32_t endBlock = 0;
    uint64_t cleanChunks = 0;
    uint64_t correctedChunks = 0;
    uint64_t codeErrorChunks = 0;
    uint64_t uncorrectableChunks = 0;
    uint64_t erasedPages = 0;
    std::vector<EccProblem> problems; // by page, then chunk
    bool operator==(const EccScan&) const = default;
};

struct InfoReport {
    std::vector<uint32_t> blockStatus; // ReadBlockStatus of every block
    BootConfigReport bootConfig;
    SlotRecordReport slotRecord;
    ChecksumReport checksums[2]; // slot "1st", slot "2nd"
    std::vector<RegionReport> regions;
    EccScan ecc;
    bool operator==(const InfoReport&) const = default;
};

enum class ScanRange { RawArea, WholeChip };

InfoReport InspectImage(MountedImage& image, ScanRange range);

// An inspection kept up to date while a few pages of one image change at a
// time: what each page's checks found is kept, and an update redoes only what
// the changed pages reach (their blocks' status, the records and region walks
// those blocks hold, the pages' share of the sums, counts and the ECC scan).
// Its report is always the one InspectImage would make of the image as it
// stands; InspectImage itself is one of these, made and dropped.
class Inspection {
public:
    Inspection(MountedImage& image, ScanRange range);

    // The raw content of `pages` changed (on the same chip) since the last update.
    void Update(std::span<const uint32_t> pages);
    const InfoReport& Report() const { return report_; }

private:
    // One page as the inspection saw it; its read through the driver only when
    // a checksum needed it.
    struct PageFacts {
        bool checked = false;
        PageCheck check;
        bool read = false;
        bool readable = false;
        uint32_t sum = 0; // PageSum of the page as the driver delivered it
    };

    const PageFacts& Checked(uint32_t page);
    const PageFacts& Read(uint32_t page);
    void SumSlot(size_t index);
    void CountRegion(RegionReport& region);
    // The next upgrade's slot, by the upgrader's rule over the report.
    void DecideNextSlot();
    // What a page's facts were before the update that changed `changed`
    // (sorted; `before` holds their facts in the same order).
    const PageFacts& FactsBefore(uint32_t page, const std::vector<uint32_t>& changed,
                                 const std::vector<PageFacts>& before) const;

    MountedImage& image_;
    std::vector<PageFacts> facts_;     // by device page
    std::vector<RegionWalk> sumWalks_; // the pages each checksum sums
    std::vector<uint8_t> buffer_;
    uint32_t erasedSum_ = 0;
    InfoReport report_;
};

// The parts of the inspection that verify shares.
SlotRecordReport InspectSlotRecord(MountedImage& image);

// The start address in an OS image programmed in a region's pages.
std::optional<uint32_t> ProgrammedImageStart(const RegionWalk& walk, uint32_t bytesPerPage);

} // namespace nandtool
