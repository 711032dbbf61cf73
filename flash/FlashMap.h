// The raw flash map: where the boot loader page, the boot loader, the two logos,
// the two OS slots and their records live on the NAND device. One table, fixed in
// bytes from the start of the device; the upgrader and the NAND tools read it
// from here, so nothing else spells these offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "flash/UpgraderFiles.h"

// FlashTarget: one bit per OS image a package can carry.
constexpr uint32_t FLASH_TARGET_NAND = 0x01;
constexpr uint32_t FLASH_TARGET_MBOOT = 0x02;
constexpr uint32_t FLASH_TARGET_NK = 0x04;
constexpr uint32_t FLASH_TARGET_BOOTLOGO = 0x08;
constexpr uint32_t FLASH_TARGET_EMERGENCY = 0x10;
constexpr uint32_t FLASH_TARGET_ALL = 0x1F;

// The order in which the targets are programmed; the OS image always comes last,
// so the slot record is only rewritten after everything else is in place.
constexpr uint32_t kFlashProgramOrder[] = {FLASH_TARGET_NAND, FLASH_TARGET_MBOOT,
                                           FLASH_TARGET_BOOTLOGO, FLASH_TARGET_EMERGENCY,
                                           FLASH_TARGET_NK};

// Staging files in the upgrader's own folder of the flash file system, one per target.
inline constexpr auto kNandStagingFile = UpgraderFilePath(u"NAND.NB0");
inline constexpr auto kMbootStagingFile = UpgraderFilePath(u"MBOOT.NB0");
inline constexpr auto kNkStagingFile = UpgraderFilePath(u"NK.NB0");
inline constexpr auto kBootLogoStagingFile = UpgraderFilePath(u"BOOTLOGO.NB0");
inline constexpr auto kEmergencyStagingFile = UpgraderFilePath(u"EMERGENCY.NB0");
inline constexpr const char16_t* kNandStagingPath = kNandStagingFile.data();
inline constexpr const char16_t* kMbootStagingPath = kMbootStagingFile.data();
inline constexpr const char16_t* kNkStagingPath = kNkStagingFile.data();
inline constexpr const char16_t* kBootLogoStagingPath = kBootLogoStagingFile.data();
inline constexpr const char16_t* kEmergencyStagingPath = kEmergencyStagingFile.data();

// The largest page the programming buffers hold.
constexpr uint32_t kMaxFlashPageBytes = 2048;

// The reserved raw area the boot configuration declares; nothing is erased or
// programmed at or beyond its end.
constexpr uint32_t kReservedAreaMiB = 63;
constexpr uint32_t kReservedAreaBytes = kReservedAreaMiB * 0x100000;
static_assert(kReservedAreaBytes == 0x3F00000 && kReservedAreaBytes % 0x20000 == 0,
              "63 MiB: 504 whole blocks of 128 KiB");

// Boot configuration record inside page 0 of block 0.
constexpr uint32_t kBootConfigOffset = 512;
constexpr uint32_t kBootConfigSize = 44;

// Every OS slot has this length; it is also the image length in the boot configuration.
constexpr uint32_t kOsSlotLength = 0x1200000;

enum class FlashItem {
    BootPage,      // first-stage boot loader page (block 0, page 0)
    BootConfig,    // boot configuration record, inside page 0
    BootLoader,    // MBOOT
    BootLogo,      // BOOTLOGO
    EmergencyLogo, // EMERGENCY
    OsSlot1st,     // OS image, slot "1st"
    SlotRecord,    // which slot holds the newest OS image
    Checksum1st,   // checksum of the image in slot "1st"
    Checksum2nd,   // checksum of the image in slot "2nd"
    OsSlot2nd,     // OS image, slot "2nd"
};

// How an item finds its blocks.
enum class FlashPlacement {
    Fixed,  // programmed from its start page on; bad blocks shift the rest of it
    Search, // a one-page record in the first usable block from its start
};

struct FlashRegion {
    FlashItem item;
    const char* name;       // short name for logs and tools
    uint32_t target;        // the FlashTarget bit whose programming writes it
    const char16_t* source; // staging file it is programmed from; null when built
    uint32_t startOffset;   // bytes from the start of the device
    uint32_t length;        // bytes the item may occupy (nominally)
    FlashPlacement placement;
};

// The whole map, in ascending order of start offset.
std::span<const FlashRegion> FlashMap();
const FlashRegion& FlashMapItem(FlashItem item);
// The region a FlashTarget programs from its staging file (MBOOT, BOOTLOGO,
// EMERGENCY); none for the others, which have steps of their own.
const FlashRegion* FlashRegionForTarget(uint32_t target);

// Pages a region receives: its length divided by the page size, rounded up.
uint32_t RegionPageCount(const FlashRegion& region, uint32_t bytesPerPage);
uint32_t RegionStartPage(const FlashRegion& region, uint32_t bytesPerPage);

// The fewest bytes a staging image of `target` must hold before anything is
// erased for it. The boot loader is started by the first-stage page, which
// loads it from block 1 on in whole pages: an image shorter than one page holds
// no page of data and is no boot loader. A logo or an OS image without a byte
// would only erase its region (what an OS image needs beyond that is its header,
// flash/OsImageHeader.h). The boot page step takes nothing from its image (0).
uint32_t MinimumImageBytes(uint32_t target, uint32_t bytesPerPage);

// Where a region that starts at `startOffset` has to stop: the start of the next
// item of the map, or the end of the reserved area, whichever comes first. A
// region pushed on by bad blocks never writes at or beyond this offset.
uint64_t RegionLimitOffset(uint64_t startOffset);

// The blocks a one-page record of `item` may use, [first, end): from its start
// up to the next item of the map (a record never erases the next record or an
// OS slot), never past the reserved area or the device's `blocks`.
struct BlockRange {
    uint32_t first;
    uint32_t end;
};
BlockRange RecordBlockRange(FlashItem item, uint32_t bytesPerBlock, uint32_t blocks);

// The two OS slots. New images alternate between them.
enum class OsSlot { First, Second };
constexpr char kOsSlotName1st[] = "1st";
constexpr char kOsSlotName2nd[] = "2nd";
const char* OsSlotName(OsSlot slot);
std::optional<OsSlot> OsSlotFromName(const char* name);
const FlashRegion& OsSlotImage(OsSlot slot);
const FlashRegion& OsSlotChecksum(OsSlot slot);

// Whether the page buffers can serve a geometry the driver reports: a page of at
// most kMaxFlashPageBytes in whole 32-bit words, a block of whole pages.
constexpr bool FlashGeometryUsable(uint32_t bytesPerPage, uint32_t bytesPerBlock) {
    return bytesPerPage != 0 && bytesPerPage <= kMaxFlashPageBytes && bytesPerPage % 4 == 0 &&
           bytesPerBlock != 0 && bytesPerBlock % bytesPerPage == 0;
}
