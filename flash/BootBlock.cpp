#include "flash/BootBlock.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "archive/CCeFile.h"
#include "flash/BootConfig.h"
#include "flash/FlashContext.h"
#include "flash/FlashMap.h"
#include "flash/OsImageHeader.h"
#include "nand/Fmd.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"

namespace {

bool RewriteBlockZero(const FlashContext& context, const uint8_t* block);

// All pages of block 0, read page by page with their codes.
struct BlockZero {
    std::unique_ptr<uint8_t[]> bytes;
    bool clean = true; // no page needed a correction
};

// Block 0 as it reads now; no bytes when the buffer cannot be had or a page
// cannot be read (nothing has been changed then).
BlockZero ReadBlockZero(const FlashContext& context) {
    const uint64_t bytes = uint64_t{context.PagesPerBlock} * context.BytesPerPage;
    if (bytes == 0 || bytes != context.BytesPerBlock || context.BytesPerPage > kMaxFlashPageBytes) {
        return {};
    }
    BlockZero block{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes])};
    if (block.bytes == nullptr) {
        return {};
    }
    for (uint32_t page = 0; page < context.PagesPerBlock; ++page) {
        switch (ReadSectorChecked(page, block.bytes.get() + size_t{page} * context.BytesPerPage)) {
        case SectorRead::Clean:
            break;
        case SectorRead::Corrected:
            block.clean = false;
            break;
        case SectorRead::Failed:
            return {};
        }
    }
    return block;
}

// Writes block 0 back from `block` unless it already reads so, cleanly: block 0
// has no second copy, and every erase of it is a moment without a boot page.
bool WriteBlockZero(const FlashContext& context, const BlockZero& before, const uint8_t* block) {
    const size_t bytes = size_t{context.PagesPerBlock} * context.BytesPerPage;
    if (before.clean && std::memcmp(before.bytes.get(), block, bytes) == 0) {
        platform::DebugPrintf(u"block 0 unchanged\r\n");
        return true;
    }
    return RewriteBlockZero(context, block);
}

// Whether block 0 reads back as `block`.
bool BlockZeroHolds(const FlashContext& context, const uint8_t* block) {
    const size_t bytes = size_t{context.PagesPerBlock} * context.BytesPerPage;
    std::unique_ptr<uint8_t[]> readBack(new (std::nothrow) uint8_t[bytes]);
    return readBack != nullptr &&
           FMD_ReadSector(0, readBack.get(), nullptr, context.PagesPerBlock) &&
           std::memcmp(readBack.get(), block, bytes) == 0;
}

// Erases block 0 and programs every page of it back from `block`, checked by
// reading it back (a page program can report success and change nothing). A
// second try covers a passing disturbance; block 0 cannot be moved elsewhere.
bool RewriteBlockZero(const FlashContext& context, const uint8_t* block) {
    constexpr int kTries = 2;
    for (int i = 0; i < kTries; ++i) {
        if (FMD_EraseBlock(0) && FMD_WriteSector(0, block, nullptr, context.PagesPerBlock) &&
            BlockZeroHolds(context, block)) {
            return true;
        }
    }
    platform::DebugPrintf(u"Failed : block 0 does not read back as written\r\n");
    return false;
}

// The bytes of `buffer` that a read delivered.
std::span<const uint8_t> Delivered(const std::array<uint8_t, kOsImageHeaderBytes>& buffer,
                                   int32_t count) {
    return std::span<const uint8_t>(buffer.data(), count > 0 ? static_cast<size_t>(count) : 0);
}

// The start address from the OS image header, when the header is really in the file.
bool ReadImageStart(CCeFile& file, uint32_t& imageStart) {
    std::array<uint8_t, kOsImageHeaderBytes> header{};
    const int32_t headBytes = file.Read(header.data(), 1, kOsImageHeaderBytes);
    if (headBytes < int32_t{kOsHeaderRecordOffsetAt + 4}) {
        platform::DebugPrintf(u"NK.nb0: image header too short\r\n");
        return false;
    }
    const uint32_t recordOffset = platform::ReadLe32(header.data() + kOsHeaderRecordOffsetAt);
    platform::DebugPrintf(u"Offset:%x\r\n", recordOffset);
    // A record outside the file would leave the start address to whatever the
    // buffer held before: such an image does not get a boot configuration.
    std::optional<uint32_t> start;
    if (OsHeaderRecordOffset(Delivered(header, headBytes)) &&
        file.Seek(static_cast<int32_t>(recordOffset), 0)) {
        const int32_t recordBytes = file.Read(header.data(), 1, kOsImageHeaderBytes);
        start = OsImageStartInRecord(Delivered(header, recordBytes));
    }
    if (!start) {
        platform::DebugPrintf(u"NK.nb0: no header record at %x\r\n", recordOffset);
        return false;
    }
    imageStart = *start;
    return true;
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
    if (!WriteBlockZero(context, block, block.bytes.get())) {
        context.ShowFailure();
        return 0;
    }
    context.ReportProgress(context.progressEnd, true);
    return 1;
}

BootConfigResult WriteBootConfig(FlashContext& context) {
    CCeFile file;
    if (!file.Open(kNkStagingPath, u"rb")) {
        return BootConfigResult::Failed;
    }
    FileCloser closer(file);
    uint32_t imageStart = 0;
    if (!ReadImageStart(file, imageStart)) {
        return BootConfigResult::NoImageHeader;
    }
    platform::DebugPrintf(u"NK.nb0:LaunchAddress:%x\r\n", imageStart);
    platform::DebugPrintf(u"NK.nb0:dwImageStart :%x\r\n", imageStart);
    platform::DebugPrintf(u"NK.nb0:dwImageLength:%x\r\n", kOsSlotLength);

    if (context.BytesPerBlock < kBootConfigOffset + kBootConfigSize) {
        return BootConfigResult::Failed;
    }
    const BlockZero before = ReadBlockZero(context);
    if (before.bytes == nullptr) {
        return BootConfigResult::Failed;
    }
    const size_t bytes = size_t{context.PagesPerBlock} * context.BytesPerPage;
    const std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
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

    return WriteBlockZero(context, before, block.get()) ? BootConfigResult::Written
                                                        : BootConfigResult::Failed;
}

int32_t UpdateBootConfig(FlashContext& context) {
    return WriteBootConfig(context) == BootConfigResult::Written ? 1 : 0;
}
