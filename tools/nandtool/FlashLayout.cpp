#include "tools/nandtool/FlashLayout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "nand/Fmd.h"
#include "tools/nandtool/NandImage.h"

namespace nandtool {

namespace {

constexpr uint32_t kHeaderRecordOffsetAt = 72;
constexpr uint32_t kImageStartInRecordAt = 8;

FlashInfo Geometry() {
    FlashInfo info{};
    FMD_GetInfo(&info);
    return info;
}

} // namespace

RegionWalk WalkRegion(const FlashRegion& region, uint32_t pageCount) {
    const FlashInfo info = Geometry();
    const uint32_t pagesPerBlock = info.sectorsPerBlock;
    const uint32_t bytesPerPage = info.dataBytesPerSector;
    RegionWalk walk;
    if (pagesPerBlock == 0 || bytesPerPage == 0) {
        return walk;
    }
    const uint64_t limitPage = RegionLimitOffset(region.startOffset) / bytesPerPage;
    const uint64_t devicePages = uint64_t{info.numBlocks} * pagesPerBlock;
    walk.limitPage =
        static_cast<uint32_t>(std::min(limitPage / pagesPerBlock * pagesPerBlock, devicePages));
    uint32_t page = RegionStartPage(region, bytesPerPage);
    while (walk.pages.size() < pageCount) {
        if (page >= walk.limitPage) {
            walk.reachedLimit = true;
            break;
        }
        if (page % pagesPerBlock == 0 &&
            (FMD_GetBlockStatus(page / pagesPerBlock) & BLOCK_STATUS_BAD) != 0) {
            walk.skippedBlocks.push_back(page / pagesPerBlock);
            page += pagesPerBlock;
            continue;
        }
        walk.pages.push_back(page++);
    }
    return walk;
}

RegionWalk WalkRegion(const FlashRegion& region) {
    return WalkRegion(region, RegionPageCount(region, Geometry().dataBytesPerSector));
}

std::pair<uint32_t, uint32_t> RecordBlockRange(FlashItem item) {
    const FlashInfo info = Geometry();
    if (info.bytesPerBlock == 0) {
        return {0, 0};
    }
    const FlashRegion& region = FlashMapItem(item);
    const uint64_t end = RegionLimitOffset(region.startOffset) / info.bytesPerBlock;
    return {region.startOffset / info.bytesPerBlock,
            static_cast<uint32_t>(std::min<uint64_t>(end, info.numBlocks))};
}

std::optional<uint32_t> FindRecordBlock(FlashItem item) {
    const auto [first, end] = RecordBlockRange(item);
    for (uint32_t block = first; block < end; ++block) {
        if (FMD_GetBlockStatus(block) == BLOCK_STATUS_RESERVED) {
            return block;
        }
    }
    return std::nullopt;
}

PaddedImage::PaddedImage(std::span<const uint8_t> image, uint32_t bytesPerPage)
    : image_(image), bytesPerPage_(bytesPerPage),
      imagePages_(static_cast<uint32_t>((image.size() + bytesPerPage - 1) / bytesPerPage)) {}

void PaddedImage::Page(uint32_t index, uint8_t* out) const {
    std::memset(out, 0xFF, bytesPerPage_);
    if (imagePages_ == 0) {
        return; // an empty image programs the initial buffer everywhere
    }
    const uint32_t last = std::min(index, imagePages_ - 1);
    // Only the image's last page can be short; its tail is the page before it.
    const uint32_t from = last > 0 && last == imagePages_ - 1 ? last - 1 : last;
    for (uint32_t p = from; p <= last; ++p) {
        const size_t at = size_t{p} * bytesPerPage_;
        const size_t n = std::min<size_t>(bytesPerPage_, image_.size() - at);
        std::memcpy(out, image_.data() + at, n);
    }
}

std::optional<uint32_t> OsImageStart(std::span<const uint8_t> image) {
    if (image.size() < kHeaderRecordOffsetAt + 4) {
        return std::nullopt;
    }
    const uint32_t recordOffset = Le32(image.data() + kHeaderRecordOffsetAt);
    if (recordOffset > uint32_t{std::numeric_limits<int32_t>::max()} ||
        recordOffset > image.size() || image.size() - recordOffset < kImageStartInRecordAt + 4) {
        return std::nullopt;
    }
    return Le32(image.data() + recordOffset + kImageStartInRecordAt);
}

BootConfigFields ParseBootConfig(const uint8_t* page0) {
    const uint8_t* record = page0 + kBootConfigOffset;
    BootConfigFields fields;
    fields.bootDelay = record[kBootDelayAt];
    fields.launchAddress = Le32(record + kLaunchAddressAt);
    fields.imageStart = Le32(record + kImageStartAt);
    fields.imageLength = Le32(record + kImageLengthAt);
    fields.reservedSizeMiB = Le32(record + kReservedSizeAt);
    return fields;
}

void PutBootConfig(uint8_t* page0, const BootConfigFields& fields) {
    uint8_t* record = page0 + kBootConfigOffset;
    record[kBootDelayAt] = fields.bootDelay;
    PutLe32(record + kLaunchAddressAt, fields.launchAddress);
    PutLe32(record + kImageStartAt, fields.imageStart);
    PutLe32(record + kImageLengthAt, fields.imageLength);
    PutLe32(record + kReservedSizeAt, fields.reservedSizeMiB);
}

std::vector<uint8_t> SlotRecordPage(OsSlot slot, uint32_t bytesPerPage) {
    std::vector<uint8_t> page(bytesPerPage, 0xFF);
    std::memcpy(page.data(), kSlotRecordMagic, kSlotRecordMagicSize);
    page[kSlotRecordMagicSize] = ' ';
    std::memcpy(page.data() + kSlotNameAt, OsSlotName(slot), 3);
    return page;
}

std::vector<uint8_t> ChecksumRecordPage(uint32_t checksum, uint32_t bytesPerPage) {
    std::vector<uint8_t> page(bytesPerPage, 0xFF);
    PutLe32(page.data(), checksum);
    return page;
}

bool ReadPage(uint32_t page, uint8_t* data) {
    return FMD_ReadSector(page, data, nullptr, 1) != 0;
}

} // namespace nandtool
