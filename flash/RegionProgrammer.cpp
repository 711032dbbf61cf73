#include "flash/RegionProgrammer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "archive/CCeFile.h"
#include "flash/BootBlock.h"
#include "flash/FlashContext.h"
#include "flash/FlashDevice.h"
#include "flash/FlashMap.h"
#include "flash/OsSlotRecord.h"
#include "flash/ProgressSegment.h"
#include "flash/RegionWalker.h"
#include "nand/Fmd.h"
#include "platform/Debug.h"

uint32_t NkChecksum = 0;

namespace {

// Word-aligned: the driver moves aligned chunks in 32-bit accesses, and the
// comparisons go word by word.
struct alignas(uint32_t) PageBuffer : std::array<uint8_t, kMaxFlashPageBytes> {};

// Where one region's programming goes: its pages from the start page on (the
// walk decides which blocks), of which the first imagePages carry bytes of the
// staging file of imageBytes (the rest pads).
struct RegionPlan {
    FlashGeometry geometry;
    RegionPages pages;
    uint32_t regionPages;
    uint64_t imageBytes;
    uint32_t imagePages;
};

// Writes `value` into every page of the block and reads each page back.
bool PatternHolds(uint32_t firstPage, uint32_t pagesPerBlock, uint32_t bytesPerPage,
                  uint8_t value) {
    PageBuffer readBack;
    for (uint32_t page = firstPage; page < firstPage + pagesPerBlock; ++page) {
        if (!WriteFilledSector(page, value)) {
            return false;
        }
        // The comparison decides; a read that could not correct still fills the
        // buffer. The driver has compared a page that came back unchanged.
        if (ReadFilledSector(page, readBack.data(), value) != FilledRead::Filled &&
            !std::all_of(readBack.begin(), readBack.begin() + bytesPerPage,
                         [value](uint8_t byte) { return byte == value; })) {
            return false;
        }
    }
    return true;
}

// Erase, pattern 0xAA, erase, pattern 0x55, erase: the block ends erased.
bool BlockPassesTest(uint32_t block, uint32_t pagesPerBlock, uint32_t bytesPerPage) {
    const uint32_t firstPage = block * pagesPerBlock;
    return FMD_EraseBlock(block) && PatternHolds(firstPage, pagesPerBlock, bytesPerPage, 0xAA) &&
           FMD_EraseBlock(block) && PatternHolds(firstPage, pagesPerBlock, bytesPerPage, 0x55) &&
           FMD_EraseBlock(block);
}

// Reads the staging file's bytes for region page `index` into the page buffer,
// which keeps what it held beyond them.
void ReadRegionPage(CCeFile& file, const RegionPlan& plan, uint32_t index, PageBuffer& page) {
    const ImageSlice slice = RegionPageSlice(index, plan.imageBytes, plan.geometry.bytesPerPage);
    if (slice.bytes != 0) {
        // A short read leaves the buffer's earlier bytes, as the padding does.
        static_cast<void>(file.Read(page.data(), 1, static_cast<int32_t>(slice.bytes)));
    }
}

int32_t Fail(FlashContext& context) {
    context.ShowFailure();
    return 0;
}

// The region of the flash map that is programmed from `stagingPath`; null for
// a file of no region (both OS slots share one staging file and one rule).
const FlashRegion* RegionOfStaging(const char16_t* stagingPath) {
    const std::u16string_view path(stagingPath);
    for (const FlashRegion& region : FlashMap()) {
        if (region.source != nullptr && path == region.source) {
            return &region;
        }
    }
    return nullptr;
}

// Whether the staging file is big enough to be an image of its region at all;
// checked before the first erase, so that a region is never cleared for an
// image that cannot work.
bool ImageLargeEnough(CCeFile& file, const char16_t* stagingPath, uint32_t bytesPerPage) {
    const FlashRegion* region = RegionOfStaging(stagingPath);
    if (region == nullptr) {
        return true;
    }
    const uint32_t minimum = MinimumImageBytes(region->target, bytesPerPage);
    const int32_t size = file.GetSize();
    if (size >= 0 && static_cast<uint32_t>(size) >= minimum) {
        return true;
    }
    platform::DebugPrintf(u"Failed : %s (%d bytes) is smaller than the %u bytes of the smallest "
                          u"image: nothing erased\r\n",
                          stagingPath, size, minimum);
    return false;
}

inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, std::assume_aligned<alignof(uint32_t)>(p), sizeof word);
    return word;
}

// Whether the first `count` bytes of two word-aligned page buffers agree: word
// by word, eight words a step (memcmp goes byte by byte on the device's CPU).
bool SamePageBytes(const PageBuffer& a, const PageBuffer& b, uint32_t count) {
    constexpr uint32_t kStep = 8 * sizeof(uint32_t);
    uint32_t at = 0;
    for (; at + kStep <= count; at += kStep) {
        const uint8_t* x = a.data() + at;
        const uint8_t* y = b.data() + at;
        uint32_t differ = 0;
        [&]<uint32_t... I>(std::integer_sequence<uint32_t, I...>) {
            ((differ |= LoadWord(x + 4 * I) ^ LoadWord(y + 4 * I)), ...);
        }
        (std::make_integer_sequence<uint32_t, 8>{});
        if (differ != 0) {
            return false;
        }
    }
    return std::equal(a.begin() + at, a.begin() + count, b.begin() + at);
}

// Writes one page and checks it by reading it back.
bool ProgramAndVerifyPage(uint32_t page, const PageBuffer& data, uint32_t bytesPerPage) {
    PageBuffer readBack;
    const VerifiedWrite result = WriteVerifiedSector(page, data.data(), readBack.data());
    if (result == VerifiedWrite::Failed) {
        return false;
    }
    if (result == VerifiedWrite::Same || SamePageBytes(data, readBack, bytesPerPage)) {
        return true;
    }
    const auto [written, read] =
        std::mismatch(data.begin(), data.begin() + bytesPerPage, readBack.begin());
    platform::DebugPrintf(u"OSImageBuffer[i] = %d OSImageBufferRead[i] = %d\n",
                          static_cast<uint32_t>(*written), static_cast<uint32_t>(*read));
    return false;
}

// Room for the image's pages still to program from where `walk` is, in the
// blocks not marked bad: programming skips exactly those.
bool RoomLeft(const RegionWalker& walk, const RegionPlan& plan) {
    const uint32_t left = plan.imagePages > walk.Walked() ? plan.imagePages - walk.Walked() : 0;
    return RoomFor(walk, left, ReaderUseOf);
}

// What the flash holds of a region against what programming it would lay down.
struct RegionHeld {
    bool same = false;                     // every page reads back with the same data
    std::optional<uint32_t> correctedPage; // the first that needed its codes for it
};

// Whether the flash already holds what programming the region from `file` would
// lay down: every page it would program, in the blocks it would use (those
// marked bad skipped), reads back with the same data. A page whose codes
// correct it still holds it: the codes correct it on every read, while a
// rewrite of a region without a second copy opens a window of its own.
RegionHeld RegionAlreadyHolds(CCeFile& file, const RegionPlan& plan) {
    PageBuffer page;
    page.fill(0xFF);
    PageBuffer found;
    RegionWalker walk(plan.pages, plan.geometry.pagesPerBlock);
    RegionHeld held;
    for (uint32_t done = 0; done < plan.regionPages; ++done) {
        ReadRegionPage(file, plan, done, page);
        const std::optional<uint32_t> current = walk.Next(ReaderUseOf);
        if (!current) {
            held.same = done >= plan.imagePages; // programming stops there too
            return held;
        }
        const SectorRead read = ReadSectorSettled(*current, found.data());
        if (read == SectorRead::Failed ||
            std::memcmp(page.data(), found.data(), plan.geometry.bytesPerPage) != 0) {
            return held;
        }
        if (read == SectorRead::Corrected && !held.correctedPage) {
            held.correctedPage = *current;
        }
    }
    held.same = true;
    return held;
}

// `block` failed and the good blocks left cannot hold what is still to be
// programmed: the blocks after it keep what they held.
void LogNoRoomLeft(uint32_t block, const RegionWalker& walk, const RegionPlan& plan) {
    platform::DebugPrintf(u"Failed : block %u failed; the good blocks up to page %u cannot hold "
                          u"the %u pages still to program: nothing from page %u on is erased\r\n",
                          block, walk.LimitPage(), plan.imagePages - walk.Walked(),
                          (block + 1) * plan.geometry.pagesPerBlock);
}

void LogUnmarkable(uint32_t block) {
    platform::DebugPrintf(u"Block %u failed and cannot be marked bad\r\n", block);
}

// Marks `block` bad; false when the mark did not take (readers would then take
// the block as part of the region).
bool MarkBad(uint32_t block) {
    static_cast<void>(FMD_SetBlockStatus(block, BLOCK_STATUS_BAD)); // the status read decides
    return (ReadBlockStatus(block) & BLOCK_STATUS_BAD) != 0;
}

// A page of a region without a second copy did not take its data after its
// block passed validation: the block is marked bad, as validation would have
// marked it, and its pages are programmed again from the next block on, where
// the readers find them after skipping the mark. The file goes back to the
// block's first page (a read past the end keeps the buffer, as padding does).
// False when the mark does not take or the file cannot go back.
bool MoveToNextBlock(FlashContext& context, CCeFile& file, RegionWalker& walk) {
    const uint32_t block = context.CurrentPage / context.PagesPerBlock;
    if (!MarkBad(block)) {
        LogUnmarkable(block);
        return false;
    }
    platform::DebugPrintf(u"Block %u failed at page %u: marked bad, its pages go on in the next "
                          u"good block\r\n",
                          block, context.CurrentPage);
    walk.RestartInNextBlock();
    context.PagesWritten = walk.Walked();
    context.CurrentPage = static_cast<uint32_t>(walk.NextPage());
    return file.Seek(static_cast<int32_t>(uint64_t{context.PagesWritten} * context.BytesPerPage),
                     0) != 0;
}

// Programs context.RegionPageCount pages from the staging file from
// context.CurrentPage on. `singleCopy` names a region that has no second copy
// (boot loader, logos): it is left alone when it already holds the image, and it
// is not touched at all when its good blocks cannot hold the image.
int32_t ProgramRegionFrom(FlashContext& context, const char16_t* stagingPath,
                          const FlashRegion* singleCopy) {
    context.PagesWritten = 0;
    const uint32_t bytesPerPage = context.BytesPerPage;
    const uint32_t pagesPerBlock = context.PagesPerBlock;
    if (stagingPath == nullptr || pagesPerBlock == 0 ||
        !FlashGeometryUsable(bytesPerPage, pagesPerBlock * bytesPerPage)) {
        return Fail(context);
    }
    CCeFile file;
    if (!file.Open(stagingPath, u"rb")) {
        return Fail(context);
    }
    FileCloser closer(file);
    if (!ImageLargeEnough(file, stagingPath, bytesPerPage)) {
        return Fail(context);
    }

    const std::optional<FlashGeometry> device = QueryFlashGeometry();
    if (!device) {
        return Fail(context);
    }
    const bool osImage = std::u16string_view(stagingPath) == kNkStagingPath;
    const FlashGeometry geometry{bytesPerPage, pagesPerBlock, device->blocks};
    const int32_t fileBytes = file.GetSize();
    const uint64_t imageBytes = fileBytes > 0 ? static_cast<uint64_t>(fileBytes) : 0;
    const RegionPlan plan{
        geometry, RegionPageSpan(context.CurrentPage, geometry), context.RegionPageCount,
        imageBytes, std::min(ImagePageCount(imageBytes, bytesPerPage), context.RegionPageCount)};
    if (singleCopy != nullptr) {
        const RegionHeld held = RegionAlreadyHolds(file, plan);
        if (held.same) {
            platform::DebugPrintf(u"%hs unchanged\r\n", singleCopy->name);
            if (held.correctedPage) {
                platform::DebugPrintf(u"%hs: page %u needs its error codes to read; left as it "
                                      u"is\r\n",
                                      singleCopy->name, *held.correctedPage);
            }
            context.ReportProgress(context.progressEnd, true);
            return 1;
        }
        if (!file.Seek(0, 0)) {
            return Fail(context);
        }
    }
    RegionWalker walk(plan.pages, pagesPerBlock);
    if (!RoomLeft(walk, plan)) {
        platform::DebugPrintf(u"Failed : the good blocks from page %u cannot hold %u pages\r\n",
                              plan.pages.startPage, plan.imagePages);
        return Fail(context);
    }
    // From the first erase on, a failure of a single-copy region leaves it broken.
    auto failWritten = [&] {
        if (singleCopy != nullptr) {
            platform::DebugPrintf(u"Failed : the %hs could not be written\r\n", singleCopy->name);
        }
        return Fail(context);
    };
    // Every block the walk reaches is tested and erased before it takes data;
    // after one that fails, the good blocks left must still hold the rest of
    // the image, or nothing more is erased.
    auto validated = [&](uint32_t block) {
        switch (ValidateAndMarkBlock(block, pagesPerBlock, bytesPerPage)) {
        case BlockValidation::Usable:
            return BlockUse::Take;
        case BlockValidation::MarkedBad:
            if (!RoomLeft(walk, plan)) {
                LogNoRoomLeft(block, walk, plan);
                return BlockUse::Stop;
            }
            return BlockUse::Skip;
        case BlockValidation::Unmarked:
            // Skipping it would leave a hole that reads as part of the image.
            LogUnmarkable(block);
            return BlockUse::Stop;
        }
        return BlockUse::Stop;
    };

    PageBuffer page;
    page.fill(0xFF); // the buffer before the first read
    uint32_t sum = 0;
    uint32_t progressPages = 0;
    while (context.PagesWritten < context.RegionPageCount) {
        ReadRegionPage(file, plan, context.PagesWritten, page);
        const std::optional<uint32_t> next = walk.Next(validated);
        if (!next) {
            context.CurrentPage = static_cast<uint32_t>(walk.NextPage());
            if (!walk.AtLimit()) {
                return failWritten();
            }
            if (context.PagesWritten < plan.imagePages) {
                platform::DebugPrintf(u"Region overflow at page %u (limit %u)\r\n",
                                      context.CurrentPage, walk.LimitPage());
                return failWritten();
            }
            // Only padding is left: it stays out of the next region.
            context.ReportProgress(context.progressEnd, true);
            break;
        }
        context.CurrentPage = *next;
        if (!ProgramAndVerifyPage(context.CurrentPage, page, bytesPerPage)) {
            if (singleCopy == nullptr || !MoveToNextBlock(context, file, walk)) {
                return failWritten();
            }
            if (!RoomLeft(walk, plan)) {
                LogNoRoomLeft(context.CurrentPage / pagesPerBlock - 1, walk, plan);
                return failWritten();
            }
            continue;
        }
        if (osImage) {
            sum += PageSum(page.data(), bytesPerPage);
        }
        ++context.CurrentPage;
        ++context.PagesWritten;
        // After a move to the next block the pages are programmed again: the
        // progress stays where it was until they are passed.
        progressPages = std::max(progressPages, context.PagesWritten);
        context.ReportProgress(SegmentPercent(context.progressStart, context.progressEnd,
                                              progressPages, context.RegionPageCount),
                               true);
    }
    if (osImage) {
        NkChecksum = sum;
    }
    platform::DebugPrintf(u"OS UPDATE COMPLETE!!\r\n");
    return 1;
}

int32_t ProgramFixedRegion(FlashContext& context, const FlashRegion& region) {
    context.CurrentPage = RegionStartPage(region, context.BytesPerPage);
    context.RegionPageCount = RegionPageCount(region, context.BytesPerPage);
    return ProgramRegion(context, region.source);
}

// The OS image goes to the slot the record does not name, then the boot
// configuration and the records follow it. Nothing of block 0 or the records is
// touched unless the whole image was programmed and verified. Block 0 and the
// slot record must name the same image: everything the record switch needs
// before its one program (the checksum record, the test and erase of the
// record's new block) is done before block 0 changes, and block 0 is put back
// when the record then fails.
int32_t ProgramOsImage(FlashContext& context) {
    context.FlashStepStarted(FlashStep::OsImage);
    const OsSlot slot = NextOsSlot();
    if (!ProgramFixedRegion(context, OsSlotImage(slot))) {
        return 0;
    }
    context.FlashStepStarted(FlashStep::Records);
    // Without the record the device keeps starting the previous image: that is
    // no successful upgrade.
    const std::optional<SlotRecordSwitch> record = SlotRecordSwitch::Prepare(slot, NkChecksum);
    if (!record) {
        platform::DebugPrintf(u"Failed : OS slot record\r\n");
        return Fail(context);
    }
    context.FlashStepStarted(FlashStep::BootConfig);
    // An image without a usable header leaves the boot configuration alone; a
    // block 0 that cannot be rewritten leaves it pointing elsewhere: no success.
    BlockZeroChange blockZero;
    if (WriteBootConfig(context, &blockZero) == BootConfigResult::Failed) {
        platform::DebugPrintf(u"Failed : boot configuration\r\n");
        return Fail(context);
    }
    context.FlashStepStarted(FlashStep::Records);
    if (!record->Commit()) {
        platform::DebugPrintf(u"Failed : OS slot record\r\n");
        if (!PutBlockZeroBack(context, blockZero)) {
            platform::DebugPrintf(u"Failed : block 0 could not be put back: it names the new "
                                  u"image, the slot record the previous one\r\n");
        }
        return Fail(context);
    }
    return 1;
}

int32_t ProgramTarget(FlashContext& context, uint32_t target) {
    switch (target) {
    case FLASH_TARGET_NAND:
        platform::DebugPrintf(u"NANDUpdate\r\n");
        context.FlashStepStarted(FlashStep::BootPage);
        context.CurrentPage = 0;
        return UpdateBootPage(context);
    case FLASH_TARGET_MBOOT:
        platform::DebugPrintf(u"MBOOTUpdate\r\n");
        context.FlashStepStarted(FlashStep::BootLoader);
        return ProgramSingleCopyRegion(context, *FlashRegionForTarget(target));
    case FLASH_TARGET_BOOTLOGO:
        platform::DebugPrintf(u"BOOTLOGOUpdate\r\n");
        context.FlashStepStarted(FlashStep::BootLogo);
        return ProgramSingleCopyRegion(context, *FlashRegionForTarget(target));
    case FLASH_TARGET_EMERGENCY:
        platform::DebugPrintf(u"EMERGENCYLOGOUpdate\r\n");
        context.FlashStepStarted(FlashStep::EmergencyLogo);
        return ProgramSingleCopyRegion(context, *FlashRegionForTarget(target));
    case FLASH_TARGET_NK:
        platform::DebugPrintf(u"OSIMAGEUpdate\r\n");
        return ProgramOsImage(context);
    default:
        return 0;
    }
}

uint32_t NextTarget(uint32_t remaining) {
    for (uint32_t target : kFlashProgramOrder) {
        if ((remaining & target) != 0) {
            return target;
        }
    }
    return 0;
}

} // namespace

BlockValidation ValidateAndMarkBlock(uint32_t block, uint32_t pagesPerBlock, uint32_t bytesPerPage,
                                     PassMark passMark) {
    if (pagesPerBlock == 0 || bytesPerPage == 0 || bytesPerPage > kMaxFlashPageBytes) {
        return BlockValidation::MarkedBad;
    }
    if (uint64_t{block} * pagesPerBlock * bytesPerPage >= kReservedAreaBytes) {
        return BlockValidation::MarkedBad; // outside the reserved area: never erased here
    }
    if ((ReadBlockStatus(block) & BLOCK_STATUS_BAD) != 0) {
        // A marked block stays marked: erasing it would lose the mark.
        return BlockValidation::MarkedBad;
    }
    if (BlockPassesTest(block, pagesPerBlock, bytesPerPage)) {
        // The records are found by the reserved mark: a block that does not
        // take it (or, left unmarked, still shows a mark) is no usable block.
        uint32_t expected = 0;
        if (passMark == PassMark::Reserved) {
            static_cast<void>(FMD_SetBlockStatus(block, BLOCK_STATUS_RESERVED)); // read below
            expected = BLOCK_STATUS_RESERVED;
        }
        if (ReadBlockStatus(block) == expected) {
            return BlockValidation::Usable;
        }
    }
    // The mark is what readers skip by; check that it took.
    return MarkBad(block) ? BlockValidation::MarkedBad : BlockValidation::Unmarked;
}

int32_t ValidateBlock(uint32_t block, uint32_t pagesPerBlock, uint32_t bytesPerPage) {
    return ValidateAndMarkBlock(block, pagesPerBlock, bytesPerPage) == BlockValidation::Usable ? 1
                                                                                               : 0;
}

int32_t ProgramRegion(FlashContext& context, const char16_t* stagingPath) {
    return ProgramRegionFrom(context, stagingPath, nullptr);
}

int32_t ProgramSingleCopyRegion(FlashContext& context, const FlashRegion& region) {
    context.CurrentPage = RegionStartPage(region, context.BytesPerPage);
    context.RegionPageCount = RegionPageCount(region, context.BytesPerPage);
    return ProgramRegionFrom(context, region.source, &region);
}

int32_t ProgramFlashTargets(FlashContext& context, uint32_t targets) {
    FlashInfo scratch{};
    if (FMD_Init(nullptr, &scratch, nullptr) == nullptr) {
        platform::DebugPrintf(u"Failed : FMD_InitOffset0\r\n");
        return Fail(context);
    }
    FlashInfo info{};
    if (!FMD_GetInfo(&info)) {
        platform::DebugPrintf(u"Failed : FMD_GetInfo\r\n");
        return Fail(context);
    }
    if (!FlashGeometryUsable(info.dataBytesPerSector, info.bytesPerBlock)) {
        platform::DebugPrintf(u"Failed : flash geometry %u / %u\r\n",
                              static_cast<uint32_t>(info.dataBytesPerSector), info.bytesPerBlock);
        return Fail(context);
    }
    context.BytesPerPage = info.dataBytesPerSector;
    context.BytesPerBlock = info.bytesPerBlock;
    context.PagesPerBlock = info.bytesPerBlock / info.dataBytesPerSector;
    // Block 0 cannot be helped by failing the upgrade: the steps go on.
    if (!RestoreBlockZero(context)) {
        platform::DebugPrintf(u"Failed : block 0 could not be restored\r\n");
    }

    // Bits outside the five targets name nothing to program.
    uint32_t remaining = targets & FLASH_TARGET_ALL;
    while (remaining != 0) {
        context.SetProgressRange(remaining);
        const uint32_t target = NextTarget(remaining);
        remaining &= ~target;
        if (!ProgramTarget(context, target)) {
            context.FlashStepStarted(FlashStep::Done);
            return 0;
        }
    }
    context.FlashStepStarted(FlashStep::Done);
    platform::DebugPrintf(u"OS Update done\r\n");
    return 1;
}
