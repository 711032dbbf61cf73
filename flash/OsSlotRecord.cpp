#include "flash/OsSlotRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "flash/FlashMap.h"
#include "flash/RegionProgrammer.h"
#include "nand/Fmd.h"
#include "platform/LittleEndian.h"

namespace {

using PageBuffer = std::array<uint8_t, kMaxFlashPageBytes>;

struct Geometry {
    uint32_t pagesPerBlock;
    uint32_t bytesPerPage;
    uint32_t bytesPerBlock;
    uint32_t blocks;
};

std::optional<Geometry> QueryGeometry() {
    FlashInfo info{};
    if (!FMD_GetInfo(&info) || info.sectorsPerBlock == 0 ||
        !FlashGeometryUsable(info.dataBytesPerSector, info.bytesPerBlock)) {
        return std::nullopt;
    }
    return Geometry{info.sectorsPerBlock, info.dataBytesPerSector, info.bytesPerBlock,
                    info.numBlocks};
}

BlockRange RecordBlocks(const Geometry& geometry, FlashItem item) {
    return RecordBlockRange(item, geometry.bytesPerBlock, geometry.blocks);
}

// The first block of the range that passes validation (and is then erased).
// None when a failed block could not be marked bad and still carries the
// reserved mark: the reading would find it (and an older record in it) first.
std::optional<uint32_t> FirstUsableBlock(const Geometry& geometry, BlockRange range) {
    for (uint32_t block = range.first; block < range.end; ++block) {
        switch (ValidateAndMarkBlock(block, geometry.pagesPerBlock, geometry.bytesPerPage)) {
        case BlockValidation::Usable:
            return block;
        case BlockValidation::MarkedBad:
            continue;
        case BlockValidation::Unmarked:
            // Harmless unless the reading would still take it for a record.
            if (FMD_GetBlockStatus(block) == BLOCK_STATUS_RESERVED) {
                return std::nullopt;
            }
            continue;
        }
    }
    return std::nullopt;
}

// Programs the record into the first page of a freshly validated block of the
// range and compares its first `compared` bytes read back.
bool WriteRecord(const Geometry& geometry, FlashItem item, const PageBuffer& page,
                 uint32_t compared) {
    const std::optional<uint32_t> block = FirstUsableBlock(geometry, RecordBlocks(geometry, item));
    if (!block) {
        return false;
    }
    const uint32_t sector = *block * geometry.pagesPerBlock;
    PageBuffer readBack;
    readBack.fill(0);
    FMD_WriteSector(sector, page.data(), nullptr, 1);
    FMD_ReadSector(sector, readBack.data(), nullptr, 1);
    return std::memcmp(page.data(), readBack.data(), compared) == 0;
}

} // namespace

void PutSlotRecord(uint8_t* page, OsSlot slot) {
    std::memcpy(page, kSlotRecordMagic, kSlotRecordMagicSize);
    page[kSlotRecordMagicSize] = ' ';
    std::memcpy(page + kSlotNameAt, OsSlotName(slot), 3);
}

void PutChecksumRecord(uint8_t* page, uint32_t checksum) {
    platform::WriteLe32(page, checksum);
}

bool SlotRecordMagicValid(const uint8_t* page) {
    return std::memcmp(page, kSlotRecordMagic, kSlotRecordMagicSize) == 0;
}

uint32_t PageSum(const uint8_t* page, uint32_t bytesPerPage) {
    uint32_t sum = 0;
    for (uint32_t at = 0; at + 4 <= bytesPerPage; at += 4) {
        sum += platform::ReadLe32(page + at);
    }
    return sum;
}

int32_t ReadOsSlot() {
    const std::optional<Geometry> geometry = QueryGeometry();
    if (!geometry) {
        return 0;
    }
    const BlockRange range = RecordBlocks(*geometry, FlashItem::SlotRecord);
    for (uint32_t block = range.first; block < range.end; ++block) {
        if (FMD_GetBlockStatus(block) != BLOCK_STATUS_RESERVED) {
            continue;
        }
        PageBuffer page;
        page.fill(0xFF);
        FMD_ReadSector(block * geometry->pagesPerBlock, page.data(), nullptr, 1);
        if (!SlotRecordMagicValid(page.data())) {
            return 0;
        }
        return std::memcmp(page.data() + kSlotNameAt, kOsSlotName2nd, 3) == 0 ? 0 : 1;
    }
    return 0;
}

int32_t WriteOsSlotRecord(const char* slot, uint32_t checksum) {
    const std::optional<OsSlot> slotId = OsSlotFromName(slot);
    const std::optional<Geometry> geometry = QueryGeometry();
    if (!slotId || !geometry) {
        return 0;
    }
    // The checksum record first: the slot record is what switches slots, so it
    // is written last and a failure before it leaves the previous slot named.
    PageBuffer page;
    page.fill(0xFF);
    PutChecksumRecord(page.data(), checksum);
    const FlashItem checksumItem = OsSlotChecksum(*slotId).item;
    if (!WriteRecord(*geometry, checksumItem, page, kChecksumRecordCompared)) {
        return 0;
    }

    page.fill(0xFF);
    PutSlotRecord(page.data(), *slotId);
    return WriteRecord(*geometry, FlashItem::SlotRecord, page, kSlotRecordCompared) ? 1 : 0;
}
