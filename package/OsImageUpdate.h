// The OS half of an upgrade: the OS archive out of the package, each known image
// into its staging file below "\NAND FLASH", the images into raw flash, and the
// staging files removed again.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flash/FlashMap.h"

class UpgradeContext;

// The folder of the OS archive that holds the images.
constexpr char16_t kOsEntryFolder[] = u"FLASH DATA/";

// What the programming of a target takes from its image.
enum class ImageUse {
    Programmed, // page by page into its flash region (NK: into one of the two OS slots)
    Ignored,    // the boot page step keeps page 0 as it was (NAND)
};

// One row per image a package can carry: its FlashTarget bit, its archive entry
// (upper case: names are compared after upper-casing ASCII letters), its staging
// file, the line written when that file cannot be deleted, and what becomes of
// the image. The upgrader, fwpack and nandtool all read the images from here.
struct FlashTargetEntry {
    uint32_t target;
    const char16_t* archiveEntry;
    const char16_t* stagingPath;
    const char16_t* deleteFailedFormat; // takes the last error code
    ImageUse use;
};

// In the order NAND, MBOOT, NK, BOOTLOGO, EMERGENCY.
std::span<const FlashTargetEntry> FlashTargets();
// The row whose archive entry equals `upperCaseName` exactly; null when none.
const FlashTargetEntry* FlashTargetForEntry(const char16_t* upperCaseName);
// The row an archive entry name stands for, matched as staging matches it (ASCII
// letters upper-cased, every other unit exact); null when none.
const FlashTargetEntry* FlashTargetMatching(std::u16string_view entryName);
// The row of one FlashTarget bit; null for anything else.
const FlashTargetEntry* FlashTargetForBit(uint32_t target);
// The image's own name, its archive entry without the folder: "NK.NB0".
std::u16string_view FlashTargetImageName(const FlashTargetEntry& entry);
// The regions of the flash map programmed from the target's staging file, in
// map order: one for each image, the two OS slots (of one length) for NK.
std::vector<const FlashRegion*> FlashTargetRegions(const FlashTargetEntry& entry);

// Copies the characters of `source` with 'a'..'z' turned into 'A'..'Z' and every
// other code unit unchanged, as entry names are compared. Writes no terminator:
// `destination` must be a zero-filled buffer longer than `source`. Returns 1.
int32_t ToUpperAscii(const char16_t* source, char16_t* destination);

// 1 on success, 0 on failure (the message has been shown).
[[nodiscard]] int32_t UpdateOsImages(UpgradeContext& context);
