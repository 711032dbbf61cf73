// The OS half of an upgrade: the OS archive out of the package, each known image
// into its staging file below "\NAND FLASH", the images into raw flash, and the
// staging files removed again.
#pragma once

#include <cstdint>
#include <span>

class UpgradeContext;

// One row per image a package can carry: its FlashTarget bit, its archive entry
// (upper case: names are compared after upper-casing ASCII letters), its staging
// file and the line written when that file cannot be deleted.
struct FlashTargetEntry {
    uint32_t target;
    const char16_t* archiveEntry;
    const char16_t* stagingPath;
    const char16_t* deleteFailedFormat; // takes the last error code
};

// In the order NAND, MBOOT, NK, BOOTLOGO, EMERGENCY.
std::span<const FlashTargetEntry> FlashTargets();
// The row whose archive entry equals `upperCaseName` exactly; null when none.
const FlashTargetEntry* FlashTargetForEntry(const char16_t* upperCaseName);

// Copies the characters of `source` with 'a'..'z' turned into 'A'..'Z' and every
// other code unit unchanged, as entry names are compared. Writes no terminator:
// `destination` must be a zero-filled buffer longer than `source`. Returns 1.
int32_t ToUpperAscii(const char16_t* source, char16_t* destination);

// 1 on success, 0 on failure (the message has been shown).
int32_t UpdateOsImages(UpgradeContext& context);
