#include "tools/nandtool/FlashLayout.h"

#include <algorithm>

#include "flash/FlashDevice.h"
#include "nand/Fmd.h"

namespace nandtool {

namespace {

FlashGeometry Geometry() {
    FlashInfo info{};
    static_cast<void>(FMD_GetInfo(&info)); // fails only without a record to fill
    return {info.dataBytesPerSector, info.sectorsPerBlock, info.numBlocks};
}

// The flash layer's walk of `pageCount` pages with the readers' rule over
// `statusOf`, noting the blocks it passed over.
template <typename StatusOf>
RegionWalk Walk(const FlashRegion& region, uint32_t pageCount, StatusOf statusOf) {
    const FlashGeometry geometry = Geometry();
    RegionWalk walk;
    if (geometry.pagesPerBlock == 0 || geometry.bytesPerPage == 0) {
        return walk;
    }
    const RegionPages span = RegionPageSpan(region, geometry);
    walk.limitPage = span.limitPage;
    walk.pages.reserve(std::min<uint64_t>(pageCount, span.limitPage - span.startPage));
    RegionWalker pages(span, geometry.pagesPerBlock);
    const auto use = [&](uint32_t block) {
        const BlockUse decision = ReaderBlockUse(statusOf(block));
        if (decision == BlockUse::Skip) {
            walk.skippedBlocks.push_back(block);
        }
        return decision;
    };
    while (walk.pages.size() < pageCount) {
        const std::optional<uint32_t> page = pages.Next(use);
        if (!page) {
            walk.reachedLimit = true;
            break;
        }
        walk.pages.push_back(*page);
    }
    return walk;
}

// A status from statuses read before; unknown past their end.
auto KnownStatus(std::span<const uint32_t> blockStatus) {
    return [blockStatus](uint32_t block) {
        return block < blockStatus.size() ? blockStatus[block] : BLOCK_STATUS_UNKNOWN;
    };
}

} // namespace

RegionWalk WalkRegion(const FlashRegion& region, uint32_t pageCount) {
    return Walk(region, pageCount, ReadBlockStatus);
}

RegionWalk WalkRegion(const FlashRegion& region) {
    return WalkRegion(region, RegionPageCount(region, Geometry().bytesPerPage));
}

RegionWalk WalkRegion(const FlashRegion& region, std::span<const uint32_t> blockStatus) {
    return Walk(region, RegionPageCount(region, Geometry().bytesPerPage), KnownStatus(blockStatus));
}

std::pair<uint32_t, uint32_t> RecordBlockRange(FlashItem item) {
    const FlashGeometry geometry = Geometry();
    const BlockRange range = ::RecordBlockRange(item, geometry.BytesPerBlock(), geometry.blocks);
    return {range.first, range.end};
}

namespace {

BlockRange RecordBlocks(FlashItem item) {
    const auto [first, end] = RecordBlockRange(item);
    return {first, end};
}

} // namespace

std::optional<uint32_t> FindRecordBlock(FlashItem item) {
    return FirstReservedBlock(RecordBlocks(item), ReadBlockStatus);
}

std::optional<uint32_t> FindRecordBlock(FlashItem item, std::span<const uint32_t> blockStatus) {
    return FirstReservedBlock(RecordBlocks(item), KnownStatus(blockStatus));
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
