#include "flash/BootBlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "archive/CCeFile.h"
#include "flash/BlockZeroCopy.h"
#include "flash/BootConfig.h"
#include "flash/FlashContext.h"
#include "flash/FlashDevice.h"
#include "flash/FlashMap.h"
#include "flash/OsImageHeader.h"
#include "nand/Fmd.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"

namespace {

// How a page of block 0 reads: with data, erased, or not at all (uncorrectable).
enum class PageState { Data, Erased, Lost };

// All pages of block 0, read page by page with their codes.
struct BlockZero {
    std::unique_ptr<uint8_t[]> bytes;
    std::optional<uint32_t> correctedPage; // the first page that needed a correction
    std::vector<PageState> pages;
    bool fromCopy = false; // pages were taken from the copy a stopped rewrite left: write them
};

size_t BlockBytes(const FlashContext& context) {
    return size_t{context.PagesPerBlock} * context.BytesPerPage;
}

const uint8_t* PageOf(const uint8_t* block, const FlashContext& context, uint32_t page) {
    return block + size_t{page} * context.BytesPerPage;
}

bool Erased(const uint8_t* page, uint32_t bytes) {
    return std::all_of(page, page + bytes, [](uint8_t b) { return b == 0xFF; });
}

// Block 0 as it reads now, every page with its state (a lost page reads as
// erased bytes); no bytes when the geometry does not fit or no buffer can be had.
BlockZero ReadBlockZeroPages(const FlashContext& context) {
    const uint64_t bytes = BlockBytes(context);
    if (bytes == 0 || bytes != context.BytesPerBlock || context.BytesPerPage > kMaxFlashPageBytes) {
        return {};
    }
    BlockZero block{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]), {}, {}};
    if (block.bytes == nullptr) {
        return {};
    }
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        uint8_t* data = block.bytes.get() + size_t{page} * context.BytesPerPage;
        const SectorRead read = ReadSectorSettled(page, data);
        if (read == SectorRead::Corrected && !block.correctedPage) {
            block.correctedPage = page;
        }
        if (read == SectorRead::Failed) {
            std::fill_n(data, context.BytesPerPage, uint8_t{0xFF});
            block.pages.push_back(PageState::Lost);
        } else {
            block.pages.push_back(Erased(data, context.BytesPerPage) ? PageState::Erased
                                                                     : PageState::Data);
        }
    }
    return block;
}

// The first page of block 0 that does not read back as `block` holds it.
std::optional<uint32_t> FirstPageNotHolding(const FlashContext& context, const uint8_t* block) {
    std::array<uint8_t, kMaxFlashPageBytes> readBack{};
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        if (!FMD_ReadSector(page, readBack.data(), nullptr, 1) ||
            std::memcmp(readBack.data(), PageOf(block, context, page), context.BytesPerPage) != 0) {
            return page;
        }
    }
    return std::nullopt;
}

// Erases block 0 and programs every page of it that holds data from `block`,
// page 0 first (a page left erased stays so without a program, which keeps the
// operations between the boot configuration and the slot record few); a page
// that fails does not stop the pages after it (the more of block 0 holds, the
// better the device's chances). The first page that does not read back as
// written (a page program can report success and change nothing). A failed
// erase programs nothing: what block 0 holds then is read back as it is.
std::optional<uint32_t> ProgramBlockZero(const FlashContext& context, const uint8_t* block) {
    if (!FMD_EraseBlock(0)) {
        platform::DebugPrintf(u"block 0 erase failed\r\n");
        return FirstPageNotHolding(context, block);
    }
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        const uint8_t* data = PageOf(block, context, page);
        if (!Erased(data, context.BytesPerPage)) {
            static_cast<void>(FMD_WriteSector(page, data, nullptr, 1)); // read back below
        }
    }
    return FirstPageNotHolding(context, block);
}

// Rewrites block 0 with `block`. A copy of `keep` (the block 0 that the slot
// record agrees with) goes to the file system first, unless `keep` is null
// (the copy is already there); it is removed once block 0 reads back right. A
// page that does not take its data gets more tries (block 0 cannot be moved
// elsewhere); after them block 0 is written back as it was `before`, so that
// its boot configuration still names the image that the slot record names.
bool RewriteBlockZero(const FlashContext& context, const uint8_t* block, const uint8_t* before,
                      const uint8_t* keep) {
    const size_t bytes = BlockBytes(context);
    if (keep != nullptr && !WriteBlockZeroCopy(keep, bytes)) {
        platform::DebugPrintf(u"Failed : block 0 left as it is\r\n");
        return false;
    }
    constexpr int kTries = 3;
    std::optional<uint32_t> missing;
    for (int i = 0; i < kTries; ++i) {
        missing = ProgramBlockZero(context, block);
        if (!missing) {
            RemoveBlockZeroCopy();
            return true;
        }
    }
    platform::DebugPrintf(u"Failed : block 0 does not read back as written (page %u, %d tries)\r\n",
                          *missing, kTries);
    if (std::memcmp(block, before, bytes) != 0) {
        missing = ProgramBlockZero(context, before);
        if (!missing) {
            platform::DebugPrintf(u"block 0 holds what it held before\r\n");
            RemoveBlockZeroCopy();
            return false;
        }
    }
    platform::DebugPrintf(u"Failed : block 0 could not be written: page %u does not hold its data; "
                          u"its copy stays in BLOCK0.NB0\r\n",
                          *missing);
    if (*missing == 0) {
        platform::DebugPrintf(u"Failed : page 0 of block 0 (boot page and boot configuration) "
                              u"could not be written: the device cannot start\r\n");
    }
    return false;
}

// Writes block 0 back from `block` unless it already reads so: block 0 has no
// second copy, and every erase of it is a moment without a boot page. A page
// that needs its codes to read is no reason for that moment (they correct it
// on every read).
enum class BlockZeroWrite { Unchanged, Rewritten, Failed };
BlockZeroWrite WriteBlockZero(const FlashContext& context, const BlockZero& before,
                              const uint8_t* block) {
    if (!before.fromCopy && std::memcmp(before.bytes.get(), block, BlockBytes(context)) == 0) {
        platform::DebugPrintf(u"block 0 unchanged\r\n");
        if (before.correctedPage) {
            platform::DebugPrintf(u"block 0: page %u needs its error codes to read; left as it "
                                  u"is\r\n",
                                  *before.correctedPage);
        }
        return BlockZeroWrite::Unchanged;
    }
    return RewriteBlockZero(context, block, before.bytes.get(),
                            before.fromCopy ? nullptr : before.bytes.get())
               ? BlockZeroWrite::Rewritten
               : BlockZeroWrite::Failed;
}

// Whether a page of block 0 that holds data agrees with the copy's: the same
// bytes, page 0 apart from its boot configuration record (which the rewrite
// that the cut stopped was changing).
bool AgreesWithCopy(const FlashContext& context, const uint8_t* now, const uint8_t* copy,
                    uint32_t page) {
    const uint32_t bytes = context.BytesPerPage;
    if (page != 0) {
        return std::memcmp(now, copy, bytes) == 0;
    }
    const uint32_t recordEnd = kBootConfigOffset + kBootConfigSize;
    return std::memcmp(now, copy, kBootConfigOffset) == 0 &&
           std::memcmp(now + recordEnd, copy + recordEnd, bytes - recordEnd) == 0;
}

// Puts into `block` the pages a stopped rewrite lost, from the copy it left:
// pages that read with data stay (page 0 first of all: the rewrite programmed
// it first), those left erased or unreadable come from the copy. A page with
// data of other content shows a copy of some other block 0, and a damaged copy
// is no source: either is removed unused. A copy with nothing to give back
// (its rewrite had finished) is removed too. False when the copy could not be
// read: it stays, and block 0 must not be written without what it may hold.
bool TakeLostPagesFromCopy(const FlashContext& context, BlockZero& block) {
    BlockZeroCopyState state = BlockZeroCopyState::Missing;
    const std::unique_ptr<uint8_t[]> copy = ReadBlockZeroCopy(BlockBytes(context), state);
    if (state == BlockZeroCopyState::Unreadable) {
        platform::DebugPrintf(u"Failed : the copy of block 0 cannot be read: block 0 left as it "
                              u"is\r\n");
        return false;
    }
    if (copy == nullptr) {
        if (state == BlockZeroCopyState::Damaged) {
            platform::DebugPrintf(u"block 0 copy damaged: not used\r\n");
            RemoveBlockZeroCopy();
        }
        return true;
    }
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        if (block.pages[page] == PageState::Data &&
            !AgreesWithCopy(context, PageOf(block.bytes.get(), context, page),
                            PageOf(copy.get(), context, page), page)) {
            platform::DebugPrintf(u"block 0 copy does not match page %u: not used\r\n", page);
            RemoveBlockZeroCopy();
            return true;
        }
    }
    uint32_t restored = 0;
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        const uint8_t* kept = PageOf(copy.get(), context, page);
        if (block.pages[page] == PageState::Lost ||
            (block.pages[page] == PageState::Erased && !Erased(kept, context.BytesPerPage))) {
            std::memcpy(block.bytes.get() + size_t{page} * context.BytesPerPage, kept,
                        context.BytesPerPage);
            block.pages[page] = PageState::Data;
            ++restored;
        }
    }
    if (restored == 0) {
        RemoveBlockZeroCopy();
        return true;
    }
    platform::DebugPrintf(u"block 0 incomplete: %u pages restored from its copy\r\n", restored);
    block.fromCopy = true;
    return true;
}

// Block 0 for a step that writes it back, with what a stopped rewrite lost put
// back from its copy: no bytes when a page cannot be read and no copy holds it,
// or when the copy cannot be read (nothing has been changed then).
BlockZero ReadBlockZero(const FlashContext& context) {
    BlockZero block = ReadBlockZeroPages(context);
    if (block.bytes == nullptr || !TakeLostPagesFromCopy(context, block)) {
        return {};
    }
    if (std::ranges::find(block.pages, PageState::Lost) != block.pages.end()) {
        return {};
    }
    return block;
}

// The bytes of `buffer` that a read delivered.
std::span<const uint8_t> Delivered(const std::array<uint8_t, kOsImageHeaderBytes>& buffer,
                                   int32_t count) {
    return std::span<const uint8_t>(buffer.data(), count > 0 ? static_cast<size_t>(count) : 0);
}

// What the OS image's staging file gives for the boot configuration: the start
// address, no header (such an image gets no boot configuration), or nothing
// because a read failed (the image may well have a header, and block 0 would
// go on naming the previous image's start).
enum class ImageStart { Found, NoHeader, Unreadable };

ImageStart LogUnreadableHeader(const char* part) {
    platform::DebugPrintf(u"Failed : NK.nb0: the image header's %hs cannot be read\r\n", part);
    return ImageStart::Unreadable;
}

// The start address from the OS image header, when the header is really in the file.
ImageStart ReadImageStart(CCeFile& file, uint32_t& imageStart) {
    std::array<uint8_t, kOsImageHeaderBytes> header{};
    const BytesRead head = ReadBytes(file, header.data(), kOsImageHeaderBytes);
    if (head.end == ReadEnd::Failed) {
        return LogUnreadableHeader("start");
    }
    if (head.count < int32_t{kOsHeaderRecordOffsetAt + 4}) {
        platform::DebugPrintf(u"NK.nb0: image header too short\r\n");
        return ImageStart::NoHeader;
    }
    const uint32_t recordOffset = platform::ReadLe32(header.data() + kOsHeaderRecordOffsetAt);
    platform::DebugPrintf(u"Offset:%x\r\n", recordOffset);
    // A record outside the file would leave the start address to whatever the
    // buffer held before: such an image does not get a boot configuration.
    std::optional<uint32_t> start;
    if (OsHeaderRecordOffset(Delivered(header, head.count)) &&
        file.Seek(static_cast<int32_t>(recordOffset), 0)) {
        const BytesRead record = ReadBytes(file, header.data(), kOsImageHeaderBytes);
        if (record.end == ReadEnd::Failed) {
            return LogUnreadableHeader("record");
        }
        start = OsImageStartInRecord(Delivered(header, record.count));
    }
    if (!start) {
        platform::DebugPrintf(u"NK.nb0: no header record at %x\r\n", recordOffset);
        return ImageStart::NoHeader;
    }
    imageStart = *start;
    return ImageStart::Found;
}

} // namespace

int32_t UpdateBootPage(FlashContext& context) {
    // Pages 1-63 may carry data of the boot loader's own; the whole block is
    // written back, page 0 as it was read.
    const BlockZero block = ReadBlockZero(context);
    if (block.bytes == nullptr) {
        context.ShowFailure();
        return 0;
    }
    // The staging file must be there for this target, though page 0 keeps its
    // content from the device.
    CCeFile file;
    if (!file.Open(kNandStagingPath, u"rb")) {
        context.ShowFailure();
        return 0;
    }
    FileCloser closer(file);
    if (WriteBlockZero(context, block, block.bytes.get()) == BlockZeroWrite::Failed) {
        context.ShowFailure();
        return 0;
    }
    context.ReportProgress(context.progressEnd, true);
    return 1;
}

BootConfigResult WriteBootConfig(FlashContext& context, BlockZeroChange* change) {
    CCeFile file;
    if (!file.Open(kNkStagingPath, u"rb")) {
        return BootConfigResult::Failed;
    }
    FileCloser closer(file);
    uint32_t imageStart = 0;
    switch (ReadImageStart(file, imageStart)) {
    case ImageStart::Found:
        break;
    case ImageStart::NoHeader:
        return BootConfigResult::NoImageHeader;
    case ImageStart::Unreadable:
        return BootConfigResult::Failed;
    }
    platform::DebugPrintf(u"NK.nb0:LaunchAddress:%x\r\n", imageStart);
    platform::DebugPrintf(u"NK.nb0:dwImageStart :%x\r\n", imageStart);
    platform::DebugPrintf(u"NK.nb0:dwImageLength:%x\r\n", kOsSlotLength);

    if (context.BytesPerBlock < kBootConfigOffset + kBootConfigSize) {
        return BootConfigResult::Failed;
    }
    BlockZero before = ReadBlockZero(context);
    if (before.bytes == nullptr) {
        return BootConfigResult::Failed;
    }
    const size_t bytes = BlockBytes(context);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
    if (block == nullptr) {
        return BootConfigResult::Failed;
    }
    std::memcpy(block.get(), before.bytes.get(), bytes);
    BootConfigFields config = ParseBootConfig(block.get());
    config.reservedSizeMiB = kReservedAreaMiB;
    platform::DebugPrintf(u"pBootCfg->ReservedSizeUnitMB = %d \n", config.reservedSizeMiB);
    platform::DebugPrintf(u"pBootCfg->BootDelay = %d \n", uint32_t{config.bootDelay});
    config.launchAddress = imageStart;
    config.imageStart = imageStart;
    config.imageLength = kOsSlotLength;
    PutBootConfig(block.get(), config);
    platform::DebugPrintf(u"LaunchAddress:%x\r\n", config.launchAddress);
    platform::DebugPrintf(u"dwImageStart :%x\r\n", config.imageStart);
    platform::DebugPrintf(u"dwImageLength:%x\r\n", config.imageLength);

    const BlockZeroWrite written = WriteBlockZero(context, before, block.get());
    if (written == BlockZeroWrite::Failed) {
        return BootConfigResult::Failed;
    }
    if (change != nullptr && written == BlockZeroWrite::Rewritten) {
        change->before = std::move(before.bytes);
        change->written = std::move(block);
    }
    return BootConfigResult::Written;
}

bool PutBlockZeroBack(const FlashContext& context, const BlockZeroChange& change) {
    if (change.before == nullptr || change.written == nullptr) {
        return true; // block 0 was not changed
    }
    platform::DebugPrintf(u"block 0 put back as it was\r\n");
    // Left as written, block 0 starts the previous image at the new one's
    // address: certain failure to boot. Without its copy only a cut inside
    // the rewrite can harm, so a copy that cannot be written does not stop it.
    if (!WriteBlockZeroCopy(change.before.get(), BlockBytes(context))) {
        platform::DebugPrintf(u"block 0 put back without a copy in the file system\r\n");
    }
    return RewriteBlockZero(context, change.before.get(), change.written.get(), nullptr);
}

int32_t UpdateBootConfig(FlashContext& context) {
    return WriteBootConfig(context) == BootConfigResult::Written ? 1 : 0;
}

bool RestoreBlockZero(const FlashContext& context) {
    if (!BlockZeroCopyLeft()) {
        return true;
    }
    const BlockZero block = ReadBlockZero(context);
    return block.bytes != nullptr &&
           WriteBlockZero(context, block, block.bytes.get()) != BlockZeroWrite::Failed;
}
