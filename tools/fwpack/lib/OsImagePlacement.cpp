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

// The region the image is programmed into (for NK the first slot: both have
// one length); null when its step takes nothing from the image.
const FlashRegion* RegionOf(const FlashTargetEntry& target) {
    const std::vector<const FlashRegion*> regions = FlashTargetRegions(target);
    return target.use == ImageUse::Programmed && !regions.empty() ? regions.front() : nullptr;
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

// "boot loader, device pages 64-191 (blocks 1-2)"; for the OS image, which goes
// to one of the two slots, both.
std::string Where(const FlashTargetEntry& target) {
    if (target.use == ImageUse::Ignored) {
        return "block 0: the boot page step rewrites page 0 as it was and takes nothing "
               "from this image";
    }
    const std::vector<const FlashRegion*> regions = FlashTargetRegions(target);
    if (regions.size() > 1) {
        std::string where = std::string("OS slot ") + OsSlotName(OsSlot::First) + " or " +
                            OsSlotName(OsSlot::Second) + " (the one the slot record does not name)";
        for (size_t i = 0; i < regions.size(); ++i) {
            where += (i == 0 ? ", " : " or ") + PageRange(*regions[i]);
        }
        return where;
    }
    return regions.empty()
               ? std::string("no region")
               : std::string(regions.front()->name) + ", " + PageRange(*regions.front());
}

// The OS image's start address as the boot configuration step takes it; a
// problem when the header record is not inside the image.
void CheckOsHeader(uint64_t bytes, std::span<const uint8_t> head, OsImagePlacement& placement) {
    const std::span<const uint8_t> image = head.first(std::min<uint64_t>(head.size(), bytes));
    const std::optional<uint32_t> recordAt = OsHeaderRecordOffset(image);
    placement.startAddress = OsImageStart(image);
    if (placement.startAddress) {
        return;
    }
    placement.problems.push_back(
        placement.name + ": the header record " +
        (recordAt ? "at offset " + platform::HexNumber(*recordAt) + " (the u32 at byte " +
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

uint64_t PlacementBytesNeeded(const FlashTargetEntry& target) {
    const FlashRegion* region = RegionOf(target);
    return region != nullptr ? region->length : kNandPageSize;
}

OsImagePlacement PlaceOsImage(const FlashTargetEntry& target, uint64_t bytes,
                              std::span<const uint8_t> head) {
    OsImagePlacement placement;
    placement.name = platform::Utf16ToUtf8(FlashTargetImageName(target));
    placement.bytes = bytes;
    placement.where = Where(target);
    const FlashRegion* region = RegionOf(target);
    if (region == nullptr) {
        return placement;
    }
    placement.regionPages = RegionPageCount(*region, kNandPageSize);
    placement.pagesUsed = static_cast<uint32_t>((bytes + kNandPageSize - 1) / kNandPageSize);
    if (const uint32_t minimum = MinimumImageBytes(target.target, kNandPageSize); bytes < minimum) {
        placement.problems.push_back(placement.name + ": " + std::to_string(bytes) +
                                     " bytes, fewer than the " + std::to_string(minimum) +
                                     " an image of its region needs; the device refuses it "
                                     "before erasing anything");
    }
    if (bytes > region->length) {
        placement.problems.push_back(placement.name + ": " + std::to_string(bytes) +
                                     " bytes, region holds " + std::to_string(region->length));
    }
    if (target.target == FLASH_TARGET_NK) {
        CheckOsHeader(bytes, head, placement);
    } else if (target.target == FLASH_TARGET_BOOTLOGO || target.target == FLASH_TARGET_EMERGENCY) {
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
        line += "; start address " + platform::HexNumber(*startAddress);
    }
    return line;
}

} // namespace fwpack
