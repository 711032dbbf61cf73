// Where each OS image of a package goes on the flash, and whether the device
// takes it whole: the programming writes a region's pages and silently leaves
// out whatever does not fit, so a package is checked against the flash map
// before it can reach a device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FlashTargetEntry;

namespace fwpack {

struct OsImagePlacement {
    std::string name; // "MBOOT.NB0"
    uint64_t bytes = 0;
    uint32_t pagesUsed = 0;               // pages of its region the image fills
    uint32_t regionPages = 0;             // 0: not programmed from the image (NAND.NB0)
    std::string where;                    // "boot loader, device pages 64-191 (blocks 1-2)"
    std::optional<uint32_t> startAddress; // NK.NB0: from its header record
    std::vector<std::string> problems;    // the device would cut or misread the image
    std::vector<std::string> warnings;    // allowed, but likely not what was meant

    // "MBOOT.NB0 204800 B: 100 of 128 pages, boot loader, ..."
    std::string Line() const;
};

// The largest number of an image's first bytes the checks look at: its region's
// length, so that memory stays bounded whatever an entry claims to inflate to.
uint64_t PlacementBytesNeeded(const FlashTargetEntry& target);

// `target` is the image's row of the target table; `bytes` the image's whole
// size; `head` its first bytes, at least min(bytes, PlacementBytesNeeded(target)).
OsImagePlacement PlaceOsImage(const FlashTargetEntry& target, uint64_t bytes,
                              std::span<const uint8_t> head);

} // namespace fwpack
