/*
 * Works out for one OS image where the device would program it and what would go wrong there.
 * PlaceOsImage turns the image name into a flash target, the target into a region, and then
 * compares sizes and looks into the content of OS images and logos. What it finds is collected in
 * the returned OsImagePlacement and never thrown: problems and warnings are kept apart, and the
 * caller decides what to do with them. The lookups and the bitmap loader are the device program's
 * own, so the answers follow its rules.
 */
#include "tools/fwpack/lib/OsImagePlacement.h"

#include <algorithm>

#include "flash/FlashMap.h"
#include "flash/OsImageHeader.h"
#include "nand/Fmd.h"
#include "package/OsImageUpdate.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "ui/CCeBitmap.h"
#include "ui/ScreenLayout.h"

namespace fwpack {

namespace {

// The lookup goes through the full archive entry name, prefix included, because that is what the
// target table is searched by. A name that is not in the table gives 0.
uint32_t TargetOf(const std::string& canonicalName) {
    const std::u16string entry = platform::Utf8ToUtf16(kOsEntryPrefix + canonicalName);
    const FlashTargetEntry* target = FlashTargetForEntry(entry.c_str());
    return target != nullptr ? target->target : 0;
}

// The region the image is programmed into; null for the boot page, whose
// step keeps page 0 as it was and takes nothing of the image.
const FlashRegion* RegionOf(uint32_t target) {
    // Which slot is written depends on the device's slot record, unknown here, so the first stands
    // for both wherever only the length matters.
    if (target == FLASH_TARGET_NK) {
        return &OsSlotImage(OsSlot::First); // both slots have the same length
    }
    return FlashRegionForTarget(target);
}

std::string PageRange(const FlashRegion& region) {
    // Both ends are inclusive, hence the -1. A region starting at page 64 with 128 pages ends at
    // 64 + 128 - 1 = 191; with 64 pages to a block that is blocks 1-2.
    const uint32_t first = RegionStartPage(region, kNandPageSize);
    const uint32_t last = first + RegionPageCount(region, kNandPageSize) - 1;
    return "device pages " + std::to_string(first) + "-" + std::to_string(last) + " (blocks " +
           std::to_string(first / kNandPagesPerBlock) + "-" +
           std::to_string(last / kNandPagesPerBlock) + ")";
}

std::string Where(uint32_t target, const FlashRegion* region) {
    if (target == FLASH_TARGET_NK) {
        return "OS slot 1st or 2nd (the one the slot record does not name), " +
               PageRange(OsSlotImage(OsSlot::First)) + " or " +
               PageRange(OsSlotImage(OsSlot::Second));
    }
    if (region == nullptr) {
        return "block 0: the boot page step rewrites page 0 as it was and takes nothing "
               "from this image";
    }
    return std::string(region->name) + ", " + PageRange(*region);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The OS image's start address as the boot configuration step takes it; a
// problem when the header record is not inside the image.
void CheckOsHeader(uint64_t bytes, std::span<const uint8_t> head, OsImagePlacement& placement) {
    // The head may be longer than the image's stated size; bytes past that size must not pass for
    // a header record.
    const std::span<const uint8_t> image = head.first(std::min<uint64_t>(head.size(), bytes));
    const std::optional<uint32_t> recordAt = OsHeaderRecordOffset(image);
    placement.startAddress = OsImageStart(image);
    if (placement.startAddress) {
        return;
    }
    // The message has two forms: the offset could be read but the record it points to lies
    // outside, or the image does not even hold the offset field.
    placement.problems.push_back(
        placement.name + ": the header record " +
        (recordAt ? "at offset " + Hex(*recordAt) + " (the u32 at byte " +
                        std::to_string(kOsHeaderRecordOffsetAt) + ")"
                  : std::string("offset (the u32 at byte ") +
                        std::to_string(kOsHeaderRecordOffsetAt) + ")") +
        " is not inside the image; the boot configuration would get a wrong start address");
}

// The program's own bitmap loader decides what can be drawn; its reason is
// the debug line it writes when it refuses.
void CheckLogo(std::span<const uint8_t> image, OsImagePlacement& placement) {
    std::vector<std::string> lines;
    // Debug output is kept off standard error while the loader runs and caught in lines instead.
    // The earlier setting is put back below, so that a check leaves no trace in the process-wide
    // state.
    const bool toStderr = platform::sim::SetDebugToStderr(false);
    const int sink = platform::sim::AddDebugSink(
        [&lines](std::u16string_view line) { lines.push_back(platform::Utf16ToUtf8(line)); });
    int32_t loaded = 0;
    int32_t width = 0;
    int32_t height = 0;
    {
        // The bitmap lives only in this block, so its size is copied out for the checks that
        // follow.
        CCeBitmap bitmap;
        loaded = bitmap.Load(image.data(), static_cast<uint32_t>(image.size()));
        width = bitmap.width;
        height = bitmap.height;
    }
    // The sink refers to the local lines and has to go before this function ends.
    platform::sim::RemoveDebugSink(sink);
    platform::sim::SetDebugToStderr(toStderr);
    if (!loaded) {
        // The first line caught serves as the reason. Its line end is stripped because the text
        // goes inside parentheses.
        std::string reason = lines.empty() ? std::string("refused") : lines.front();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
            reason.pop_back();
        }
        placement.warnings.push_back(placement.name + ": not a bitmap the device can draw (" +
                                     reason + ")");
    } else if (width != kScreenWidth || height != kScreenHeight) { // the screen the logos fill
        placement.warnings.push_back(placement.name + ": a " + std::to_string(width) + "x" +
                                     std::to_string(height) + " picture on the " +
                                     std::to_string(kScreenWidth) + "x" +
                                     std::to_string(kScreenHeight) + " screen");
    }
}

} // namespace

uint64_t PlacementBytesNeeded(const std::string& canonicalName) {
    const FlashRegion* region = RegionOf(TargetOf(canonicalName));
    // Without a region nothing of the image is examined, and one page is the bound given.
    return region != nullptr ? region->length : kNandPageSize;
}

OsImagePlacement PlaceOsImage(const std::string& canonicalName, uint64_t bytes,
                              std::span<const uint8_t> head) {
    OsImagePlacement placement;
    placement.name = canonicalName;
    placement.bytes = bytes;
    const uint32_t target = TargetOf(canonicalName);
    const FlashRegion* region = RegionOf(target);
    placement.where = Where(target, region);
    // Leaving here keeps regionPages at 0, which Line() takes as the sign to print no page count.
    // No size is judged either, as no byte of this image reaches the flash.
    if (region == nullptr) {
        return placement;
    }
    placement.regionPages = RegionPageCount(*region, kNandPageSize);
    // Rounds up, since a partly filled page is still a page: with 2048-byte pages, 204800 bytes
    // take 100 pages and 204801 take 101. The number is not capped at the region's pages, so an
    // image that is too large shows as more than it has room for.
    placement.pagesUsed = static_cast<uint32_t>((bytes + kNandPageSize - 1) / kNandPageSize);
    if (bytes > region->length) {
        placement.problems.push_back(canonicalName + ": " + std::to_string(bytes) +
                                     " bytes, region holds " + std::to_string(region->length));
    }
    if (target == FLASH_TARGET_NK) {
        CheckOsHeader(bytes, head, placement);
    } else if (target == FLASH_TARGET_BOOTLOGO || target == FLASH_TARGET_EMERGENCY) {
        CheckLogo(head.first(std::min<uint64_t>(head.size(), bytes)), placement);
    }
    return placement;
}

std::string OsImagePlacement::Line() const {
    std::string line = name + " " + std::to_string(bytes) + " B: ";
    if (regionPages != 0) {
        line += std::to_string(pagesUsed) + " of " + std::to_string(regionPages) + " pages, ";
    }
    line += where;
    if (startAddress) {
        line += "; start address " + Hex(*startAddress);
    }
    return line;
}

} // namespace fwpack
