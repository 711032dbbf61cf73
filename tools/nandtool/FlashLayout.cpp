/*
 * Maps regions and records of the flash layout to device pages and blocks, and builds the bytes
 * such pages hold. The region walks share one template and the record searches another; each takes
 * block status through a callable, backed either by the driver or by a table the caller supplies.
 * Geometry is asked of the driver on every call, so FMD_GetInfo must work even when a status table
 * is given.
 */
#include "tools/nandtool/FlashLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "nand/Fmd.h"
#include "tools/nandtool/NandImage.h"

namespace nandtool {

namespace {

FlashInfo Geometry() {
    FlashInfo info{};
    FMD_GetInfo(&info);
    return info;
}

} // namespace

namespace {

template <typename StatusOf>
RegionWalk Walk(const FlashRegion& region, uint32_t pageCount, StatusOf statusOf) {
    const FlashInfo info = Geometry();
    const uint32_t pagesPerBlock = info.sectorsPerBlock;
    const uint32_t bytesPerPage = info.dataBytesPerSector;
    RegionWalk walk;
    // Guards the divisions below; the caller then gets no pages, with reachedLimit still false.
    if (pagesPerBlock == 0 || bytesPerPage == 0) {
        return walk;
    }
    const uint64_t limitPage = RegionLimitOffset(region.startOffset) / bytesPerPage;
    const uint64_t devicePages = uint64_t{info.numBlocks} * pagesPerBlock;
    // Rounds down to a whole block, then caps at the device's end: with 64 pages per block, a
    // limit page of 1000 becomes 960.
    walk.limitPage =
        static_cast<uint32_t>(std::min(limitPage / pagesPerBlock * pagesPerBlock, devicePages));
    uint32_t page = RegionStartPage(region, bytesPerPage);
    if (page < walk.limitPage) {
        walk.pages.reserve(std::min<uint64_t>(pageCount, walk.limitPage - page));
    }
    while (walk.pages.size() < pageCount) {
        if (page >= walk.limitPage) {
            // Set only while pages are still wanted, so a walk that ends exactly at the limit
            // leaves it false.
            walk.reachedLimit = true;
            break;
        }
        // Status is asked only on a block's first page; a region starting inside a block takes the
        // rest of that block without asking.
        if (page % pagesPerBlock == 0 && (statusOf(page / pagesPerBlock) & BLOCK_STATUS_BAD) != 0) {
            walk.skippedBlocks.push_back(page / pagesPerBlock);
            page += pagesPerBlock;
            continue;
        }
        // The rest of this good block, as far as the count and the limit go.
        const uint32_t blockEnd =
            std::min(page / pagesPerBlock * pagesPerBlock + pagesPerBlock, walk.limitPage);
        // With 64 pages per block, page 130 and 10 pages still wanted, blockEnd is 192 and the run
        // is min(62, 10) = 10.
        const size_t run = std::min<size_t>(blockEnd - page, pageCount - walk.pages.size());
        const size_t at = walk.pages.size();
        walk.pages.resize(at + run);
        std::iota(walk.pages.begin() + static_cast<std::ptrdiff_t>(at), walk.pages.end(), page);
        page += static_cast<uint32_t>(run);
    }
    return walk;
}

} // namespace

RegionWalk WalkRegion(const FlashRegion& region, uint32_t pageCount) {
    return Walk(region, pageCount, [](uint32_t block) { return FMD_GetBlockStatus(block); });
}

RegionWalk WalkRegion(const FlashRegion& region) {
    return WalkRegion(region, RegionPageCount(region, Geometry().dataBytesPerSector));
}

RegionWalk WalkRegion(const FlashRegion& region, std::span<const uint32_t> blockStatus) {
    return Walk(region, RegionPageCount(region, Geometry().dataBytesPerSector),
                [blockStatus](uint32_t block) {
                    // A block beyond the table gets the unknown status instead of an out-of-range
                    // read.
                    return block < blockStatus.size() ? blockStatus[block] : BLOCK_STATUS_UNKNOWN;
                });
}

std::pair<uint32_t, uint32_t> RecordBlockRange(FlashItem item) {
    const FlashInfo info = Geometry();
    const BlockRange range = ::RecordBlockRange(item, info.bytesPerBlock, info.numBlocks);
    return {range.first, range.end};
}

namespace {

template <typename StatusOf> std::optional<uint32_t> FindRecord(FlashItem item, StatusOf statusOf) {
    const auto [first, end] = RecordBlockRange(item);
    for (uint32_t block = first; block < end; ++block) {
        // Equality, not a bit test: a block with further status bits beside reserved is passed
        // over.
        if (statusOf(block) == BLOCK_STATUS_RESERVED) {
            return block;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<uint32_t> FindRecordBlock(FlashItem item) {
    return FindRecord(item, [](uint32_t block) { return FMD_GetBlockStatus(block); });
}

std::optional<uint32_t> FindRecordBlock(FlashItem item, std::span<const uint32_t> blockStatus) {
    return FindRecord(item, [blockStatus](uint32_t block) {
        return block < blockStatus.size() ? blockStatus[block] : BLOCK_STATUS_UNKNOWN;
    });
}

// Keeps a view, so the image bytes must outlive this object. The page count rounds up: 5000 bytes
// at 2048 per page give 3. bytesPerPage must not be zero.
PaddedImage::PaddedImage(std::span<const uint8_t> image, uint32_t bytesPerPage)
    : image_(image), bytesPerPage_(bytesPerPage),
      imagePages_(static_cast<uint32_t>((image.size() + bytesPerPage - 1) / bytesPerPage)) {}

void PaddedImage::Page(uint32_t index, uint8_t* out) const {
    std::memset(out, 0xFF, bytesPerPage_);
    if (imagePages_ == 0) {
        return; // an empty image programs the initial buffer everywhere
    }
    // For those 5000 bytes, index 7 clamps to page 2, which has only 904 bytes; page 1 is copied
    // first, so bytes 904 to 2047 stay from it. A short single-page image keeps 0xFF there.
    const uint32_t last = std::min(index, imagePages_ - 1);
    // Only the image's last page can be short; its tail is the page before it.
    const uint32_t from = last > 0 && last == imagePages_ - 1 ? last - 1 : last;
    for (uint32_t p = from; p <= last; ++p) {
        const size_t at = size_t{p} * bytesPerPage_;
        const size_t n = std::min<size_t>(bytesPerPage_, image_.size() - at);
        std::memcpy(out, image_.data() + at, n);
    }
}

std::vector<uint8_t> SlotRecordPage(OsSlot slot, uint32_t bytesPerPage) {
    std::vector<uint8_t> page(bytesPerPage, 0xFF);
    PutSlotRecord(page.data(), slot);
    return page;
}

std::vector<uint8_t> ChecksumRecordPage(uint32_t checksum, uint32_t bytesPerPage) {
    std::vector<uint8_t> page(bytesPerPage, 0xFF);
    PutChecksumRecord(page.data(), checksum);
    return page;
}

bool ReadPage(uint32_t page, uint8_t* data) {
    return FMD_ReadSector(page, data, nullptr, 1) != 0;
}

} // namespace nandtool
