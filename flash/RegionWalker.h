// Where a region's pages go on the flash and what they hold, and where a
// one-page record is found: the one rule that the programming, the slot
// records and the tools that read the flash back all follow. Pure: the blocks'
// statuses come from whoever walks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "flash/FlashMap.h"
#include "nand/Fmd.h"

// The NAND geometry the walk needs.
struct FlashGeometry {
    uint32_t bytesPerPage = 0;
    uint32_t pagesPerBlock = 0;
    uint32_t blocks = 0; // of the whole device
    uint32_t BytesPerBlock() const { return bytesPerPage * pagesPerBlock; }
};

// The device pages a region may use, [startPage, limitPage): from its start up
// to the first whole block of the next item of the map (or the end of the
// reserved area), never past the device's last block.
struct RegionPages {
    uint32_t startPage = 0;
    uint32_t limitPage = 0;
};
RegionPages RegionPageSpan(const FlashRegion& region, const FlashGeometry& geometry);
// The same for a region that starts at `startPage`.
RegionPages RegionPageSpan(uint32_t startPage, const FlashGeometry& geometry);

// What a block does for the walk, asked at its first page: it takes the
// region's pages, it is passed over as a whole, or the walk ends there.
enum class BlockUse { Take, Skip, Stop };

// The rule every reader of the flash follows: a block whose status says bad
// holds none of the region's pages.
constexpr BlockUse ReaderBlockUse(uint32_t status) {
    return (status & BLOCK_STATUS_BAD) != 0 ? BlockUse::Skip : BlockUse::Take;
}

// A region's pages in programming order: the first region page goes to the
// start page, each next one to the page after, except that at the first page of
// every block the walker's `use(block)` decides (a bad block moves the rest of
// the region, and its end, one block on). Nothing goes at or past the limit.
class RegionWalker {
public:
    RegionWalker(RegionPages pages, uint32_t pagesPerBlock)
        : next_(pages.startPage), limit_(pages.limitPage), pagesPerBlock_(pagesPerBlock) {}

    // The device page of the next region page; none when the walk reached the
    // limit (AtLimit) or a block stopped it.
    template <typename Use> std::optional<uint32_t> Next(Use&& use) {
        while (pagesPerBlock_ != 0 && next_ < limit_) {
            if (next_ % pagesPerBlock_ == 0) {
                switch (use(next_ / pagesPerBlock_)) {
                case BlockUse::Skip:
                    next_ += pagesPerBlock_;
                    continue;
                case BlockUse::Stop:
                    return std::nullopt;
                case BlockUse::Take:
                    break;
                }
            }
            ++walked_;
            last_ = next_++;
            return static_cast<uint32_t>(last_);
        }
        atLimit_ = true;
        return std::nullopt;
    }

    // The block of the page last given failed after it was taken: its region
    // pages go again, from the first page of the next block on (which is asked
    // again). Gives how many region pages were taken back.
    uint32_t RestartInNextBlock();

    uint32_t Walked() const { return walked_; }   // region pages given so far
    uint64_t NextPage() const { return next_; }   // the device page the walk is at
    uint32_t LimitPage() const { return limit_; } // the first page it never reaches
    bool AtLimit() const { return atLimit_; }     // the last Next ended at the limit

private:
    uint64_t next_;
    uint32_t limit_;
    uint32_t pagesPerBlock_;
    uint64_t last_ = 0; // the page last given
    uint32_t walked_ = 0;
    bool atLimit_ = false;
};

// Whether `pages` more region pages fit from where `walk` is, the blocks
// decided by `use` (a copy of the walk goes on; `walk` stays where it is).
template <typename Use> bool RoomFor(RegionWalker walk, uint32_t pages, Use&& use) {
    const uint64_t target = uint64_t{walk.Walked()} + pages;
    while (walk.Walked() < target) {
        if (!walk.Next(use)) {
            return false;
        }
    }
    return true;
}

// The block a one-page record is found in: the first of `range` whose status
// is exactly the reserved mark.
template <typename StatusOf>
std::optional<uint32_t> FirstReservedBlock(BlockRange range, StatusOf&& statusOf) {
    for (uint32_t block = range.first; block < range.end; ++block) {
        if (statusOf(block) == BLOCK_STATUS_RESERVED) {
            return block;
        }
    }
    return std::nullopt;
}

// The bytes of an image of `imageBytes` that programming reads into its page
// buffer for region page `index`: a page's worth, fewer for the image's short
// last page, none after the image. The buffer keeps the rest (it starts
// erased): a short last page keeps the tail of the page before it, and every
// page after the image repeats the last.
struct ImageSlice {
    uint64_t offset = 0;
    uint32_t bytes = 0;
};
ImageSlice RegionPageSlice(uint32_t index, uint64_t imageBytes, uint32_t bytesPerPage);

// Pages of a region that carry bytes of an image of `imageBytes` itself.
uint32_t ImagePageCount(uint64_t imageBytes, uint32_t bytesPerPage);

// What each page of a region holds after programming it from an image in
// memory, by the slices above.
class PaddedImage {
public:
    PaddedImage(std::span<const uint8_t> image, uint32_t bytesPerPage);
    void Page(uint32_t index, uint8_t* out) const;
    uint32_t ImagePages() const { return imagePages_; }

private:
    std::span<const uint8_t> image_;
    uint32_t bytesPerPage_;
    uint32_t imagePages_;
};
