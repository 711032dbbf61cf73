// Reading the flash map back from an image the way the upgrader lays it down:
// which device pages a region's pages landed in (bad blocks skipped), where the
// slot and checksum records are found, what a programmed region must hold, the
// record pages. The formats themselves are the flash layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash/BootConfig.h"
#include "flash/FlashDevice.h"
#include "flash/FlashMap.h"
#include "flash/OsImageHeader.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionWalker.h"

namespace nandtool {

// The device pages of a fixed region in programming order: from its start page,
// a block marked bad is skipped as a whole, and nothing lies at or beyond the
// region's limit (the next item of the map).
struct RegionWalk {
    std::vector<uint32_t> pages;
    std::vector<uint32_t> skippedBlocks;
    uint32_t limitPage = 0;    // first page the region may not reach
    bool reachedLimit = false; // fewer pages than asked for fit before the limit
    bool operator==(const RegionWalk&) const = default;
};
RegionWalk WalkRegion(const FlashRegion& region, uint32_t pageCount);
RegionWalk WalkRegion(const FlashRegion& region); // the region's full page count
// The same walk with every block's status (ReadBlockStatus) already known.
RegionWalk WalkRegion(const FlashRegion& region, std::span<const uint32_t> blockStatus);

// The block of a one-page record, found as the upgrader finds the slot record:
// the first block from the item's start (up to the next item of the map) whose
// status is exactly reserved.
std::optional<uint32_t> FindRecordBlock(FlashItem item);
// The same with every block's status (ReadBlockStatus) already known.
std::optional<uint32_t> FindRecordBlock(FlashItem item, std::span<const uint32_t> blockStatus);
// The block range that search covers, [first, end).
std::pair<uint32_t, uint32_t> RecordBlockRange(FlashItem item);

// The content programming leaves in a region's pages for a staging image (the
// flash layer's rule).
using ::PaddedImage;

// The slot record and checksum record pages as the upgrader writes them.
std::vector<uint8_t> SlotRecordPage(OsSlot slot, uint32_t bytesPerPage);
std::vector<uint8_t> ChecksumRecordPage(uint32_t checksum, uint32_t bytesPerPage);

// Reads one page through the driver; false when the driver cannot correct it
// (the buffer then holds what the driver delivered).
bool ReadPage(uint32_t page, uint8_t* data);

} // namespace nandtool
