#include "flash/OsSlotRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "flash/FlashMap.h"
#include "flash/RegionProgrammer.h"
#include "nand/Fmd.h"

namespace {

constexpr char kSlotMagic[] = {'Q', 'u', 'o', 'r', 'b', 'e', 'x', 'M'};
constexpr uint32_t kSlotNameAt = 9;
constexpr uint32_t kSlotRecordCompared = 12;    // magic, space, slot name
constexpr uint32_t kChecksumRecordCompared = 5; // checksum and the first 0xFF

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

// The blocks a record of `item` may use: from its start up to the next item of
// the map (a record never erases the next record or an OS slot), and never past
// the reserved area or the device.
struct BlockRange {
    uint32_t first;
    uint32_t end;
};

BlockRange RecordBlocks(const Geometry& geometry, FlashItem item) {
    const FlashRegion& region = FlashMapItem(item);
    const uint64_t limit = RegionLimitOffset(region.startOffset) / geometry.bytesPerBlock;
    return BlockRange{region.startOffset / geometry.bytesPerBlock,
                      static_cast<uint32_t>(std::min<uint64_t>(limit, geometry.blocks))};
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
        if (std::memcmp(page.data(), kSlotMagic, sizeof kSlotMagic) != 0) {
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
    for (int i = 0; i < 4; ++i) {
        page[i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    const FlashItem checksumItem = OsSlotChecksum(*slotId).item;
    if (!WriteRecord(*geometry, checksumItem, page, kChecksumRecordCompared)) {
        return 0;
    }

    page.fill(0xFF);
    std::memcpy(page.data(), kSlotMagic, sizeof kSlotMagic);
    page[sizeof kSlotMagic] = ' ';
    std::memcpy(page.data() + kSlotNameAt, OsSlotName(*slotId), 3);
    return WriteRecord(*geometry, FlashItem::SlotRecord, page, kSlotRecordCompared) ? 1 : 0;
}
