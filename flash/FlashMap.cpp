#include "flash/FlashMap.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPageBytes = 2048; // nominal page, for the items that are one page

// The gap up to the next row is the room for bad blocks: OS slot 1st ends nominally at 0x1600000
// and the next row starts at 0x2000000, which leaves 10 MiB.
constexpr FlashRegion kFlashMap[] = {
    {FlashItem::BootPage, "boot page", FLASH_TARGET_NAND, kNandStagingPath, 0, kPageBytes,
     FlashPlacement::Fixed},
    {FlashItem::BootConfig, "boot config", FLASH_TARGET_NK, nullptr, kBootConfigOffset,
     kBootConfigSize, FlashPlacement::Fixed},
    {FlashItem::BootLoader, "boot loader", FLASH_TARGET_MBOOT, kMbootStagingPath, 0x20000, 0x40000,
     FlashPlacement::Fixed},
    {FlashItem::BootLogo, "boot logo", FLASH_TARGET_BOOTLOGO, kBootLogoStagingPath, 0x60000,
     0x1C0000, FlashPlacement::Fixed},
    {FlashItem::EmergencyLogo, "emergency logo", FLASH_TARGET_EMERGENCY, kEmergencyStagingPath,
     0x220000, 0x1C0000, FlashPlacement::Fixed},
    {FlashItem::OsSlot1st, "os slot 1st", FLASH_TARGET_NK, kNkStagingPath, 0x400000, kOsSlotLength,
     FlashPlacement::Fixed},
    {FlashItem::SlotRecord, "slot record", FLASH_TARGET_NK, nullptr, 0x2000000, kPageBytes,
     FlashPlacement::Search},
    {FlashItem::Checksum1st, "checksum 1st", FLASH_TARGET_NK, nullptr, 0x2100000, kPageBytes,
     FlashPlacement::Search},
    {FlashItem::Checksum2nd, "checksum 2nd", FLASH_TARGET_NK, nullptr, 0x2200000, kPageBytes,
     FlashPlacement::Search},
    {FlashItem::OsSlot2nd, "os slot 2nd", FLASH_TARGET_NK, kNkStagingPath, 0x2400000, kOsSlotLength,
     FlashPlacement::Fixed},
};

// RegionLimitOffset takes the first row with a greater start, which is the nearest one only while
// the rows are sorted.
static_assert(std::ranges::is_sorted(kFlashMap, {}, &FlashRegion::startOffset));
static_assert(kFlashMap[std::size(kFlashMap) - 1].startOffset +
                  kFlashMap[std::size(kFlashMap) - 1].length <=
              kReservedAreaBytes);

} // namespace

std::span<const FlashRegion> FlashMap() {
    return kFlashMap;
}

const FlashRegion& FlashMapItem(FlashItem item) {
    for (const FlashRegion& region : kFlashMap) {
        if (region.item == item) {
            return region;
        }
    }
    return kFlashMap[0]; // every FlashItem is in the table
}

// Compares the whole value, so a mask of several bits gets null too.
const FlashRegion* FlashRegionForTarget(uint32_t target) {
    switch (target) {
    case FLASH_TARGET_MBOOT:
        return &FlashMapItem(FlashItem::BootLoader);
    case FLASH_TARGET_BOOTLOGO:
        return &FlashMapItem(FlashItem::BootLogo);
    case FLASH_TARGET_EMERGENCY:
        return &FlashMapItem(FlashItem::EmergencyLogo);
    default:
        return nullptr;
    }
}

// The sum is 64-bit so that rounding up cannot wrap; the 44-byte boot configuration gives one page
// of 2048.
uint32_t RegionPageCount(const FlashRegion& region, uint32_t bytesPerPage) {
    if (bytesPerPage == 0) {
        return 0;
    }
    return static_cast<uint32_t>((uint64_t{region.length} + bytesPerPage - 1) / bytesPerPage);
}

uint32_t RegionStartPage(const FlashRegion& region, uint32_t bytesPerPage) {
    return bytesPerPage == 0 ? 0 : region.startOffset / bytesPerPage;
}

uint32_t MinimumImageBytes(uint32_t target, uint32_t bytesPerPage) {
    switch (target) {
    case FLASH_TARGET_MBOOT:
        return bytesPerPage;
    case FLASH_TARGET_NK:
    case FLASH_TARGET_BOOTLOGO:
    case FLASH_TARGET_EMERGENCY:
        return 1;
    default:
        return 0;
    }
}

// Strictly greater, so a region never stops at its own start: 0x400000 gives 0x2000000, and the
// last slot, with no row after it, gets the end of the reserved area.
uint64_t RegionLimitOffset(uint64_t startOffset) {
    for (const FlashRegion& region : kFlashMap) {
        if (region.startOffset > startOffset) {
            return std::min<uint64_t>(region.startOffset, kReservedAreaBytes);
        }
    }
    return kReservedAreaBytes;
}

const char* OsSlotName(OsSlot slot) {
    return slot == OsSlot::Second ? kOsSlotName2nd : kOsSlotName1st;
}

std::optional<OsSlot> OsSlotFromName(const char* name) {
    if (name == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(name, kOsSlotName1st) == 0) {
        return OsSlot::First;
    }
    if (std::strcmp(name, kOsSlotName2nd) == 0) {
        return OsSlot::Second;
    }
    return std::nullopt;
}

const FlashRegion& OsSlotImage(OsSlot slot) {
    return FlashMapItem(slot == OsSlot::Second ? FlashItem::OsSlot2nd : FlashItem::OsSlot1st);
}

const FlashRegion& OsSlotChecksum(OsSlot slot) {
    return FlashMapItem(slot == OsSlot::Second ? FlashItem::Checksum2nd : FlashItem::Checksum1st);
}

// With 128 KiB blocks the slot record gets [256, 264). On a device of 200 blocks the result is
// {256, 200}, so a caller must treat an end below first as empty.
BlockRange RecordBlockRange(FlashItem item, uint32_t bytesPerBlock, uint32_t blocks) {
    if (bytesPerBlock == 0) {
        return {0, 0};
    }
    const FlashRegion& region = FlashMapItem(item);
    const uint64_t limit = RegionLimitOffset(region.startOffset) / bytesPerBlock;
    return {region.startOffset / bytesPerBlock,
            static_cast<uint32_t>(std::min<uint64_t>(limit, blocks))};
}
