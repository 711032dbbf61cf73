#include "flash/RegionWalker.h"

#include <algorithm>
#include <cstring>

namespace {

// From `startPage` up to the first whole block before `limitOffset`, never past
// the device.
RegionPages SpanUpTo(uint32_t startPage, uint64_t limitOffset, const FlashGeometry& geometry) {
    if (geometry.bytesPerPage == 0 || geometry.pagesPerBlock == 0) {
        return {startPage, startPage};
    }
    const uint64_t limit = limitOffset / geometry.bytesPerPage;
    const uint64_t devicePages = uint64_t{geometry.blocks} * geometry.pagesPerBlock;
    const uint64_t limitPage =
        std::min(limit / geometry.pagesPerBlock * geometry.pagesPerBlock, devicePages);
    return {startPage, static_cast<uint32_t>(std::max<uint64_t>(limitPage, startPage))};
}

} // namespace

RegionPages RegionPageSpan(uint32_t startPage, const FlashGeometry& geometry) {
    return SpanUpTo(startPage, RegionLimitOffset(uint64_t{startPage} * geometry.bytesPerPage),
                    geometry);
}

RegionPages RegionPageSpan(const FlashRegion& region, const FlashGeometry& geometry) {
    return SpanUpTo(RegionStartPage(region, geometry.bytesPerPage),
                    RegionLimitOffset(region.startOffset), geometry);
}

uint32_t RegionWalker::RestartInNextBlock() {
    if (walked_ == 0 || pagesPerBlock_ == 0) {
        return 0;
    }
    const auto inBlock = static_cast<uint32_t>(last_ % pagesPerBlock_) + 1;
    const uint32_t back = std::min(inBlock, walked_);
    walked_ -= back;
    next_ = (last_ / pagesPerBlock_ + 1) * pagesPerBlock_;
    return back;
}

ImageSlice RegionPageSlice(uint32_t index, uint64_t imageBytes, uint32_t bytesPerPage) {
    const uint64_t offset = uint64_t{index} * bytesPerPage;
    if (offset >= imageBytes) {
        return {offset, 0};
    }
    return {offset, static_cast<uint32_t>(std::min<uint64_t>(bytesPerPage, imageBytes - offset))};
}

uint32_t ImagePageCount(uint64_t imageBytes, uint32_t bytesPerPage) {
    if (bytesPerPage == 0) {
        return 0;
    }
    return static_cast<uint32_t>((imageBytes + bytesPerPage - 1) / bytesPerPage);
}

PaddedImage::PaddedImage(std::span<const uint8_t> image, uint32_t bytesPerPage)
    : image_(image), bytesPerPage_(bytesPerPage),
      imagePages_(ImagePageCount(image.size(), bytesPerPage)) {}

void PaddedImage::Page(uint32_t index, uint8_t* out) const {
    std::memset(out, 0xFF, bytesPerPage_);
    if (imagePages_ == 0) {
        return; // the buffer as it starts
    }
    // The buffer after the reads up to `index`: the last page read, over the
    // page before it when that one is short.
    const uint32_t last = std::min(index, imagePages_ - 1);
    const ImageSlice slice = RegionPageSlice(last, image_.size(), bytesPerPage_);
    if (slice.bytes < bytesPerPage_ && last > 0) {
        const ImageSlice before = RegionPageSlice(last - 1, image_.size(), bytesPerPage_);
        std::memcpy(out, image_.data() + before.offset, before.bytes);
    }
    std::memcpy(out, image_.data() + slice.offset, slice.bytes);
}
