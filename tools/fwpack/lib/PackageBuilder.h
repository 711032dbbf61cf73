// Builds firmware packages: the 78-byte header in a 128-byte header area, the
// OS archive of flash images at offset 128, then the application archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/ApplicationPlan.h"
#include "package/OsImageUpdate.h"
#include "platform/Text.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace fwpack {

// Where the OS archive starts; the header area before it is zero-filled.
inline constexpr uint32_t kHeaderAreaSize = 128;
// The installer's entry prefix, "Application Data/", and the OS images'
// folder in their archive, "FLASH DATA/".
inline const std::string kAppEntryPrefix = platform::Utf16ToUtf8(kApplicationEntryPrefix);
inline const std::string kOsEntryPrefix = platform::Utf16ToUtf8(kOsEntryFolder);

// The image names of the upgrader's target table, "NAND.NB0" to "EMERGENCY.BIN".
const std::vector<std::string>& KnownOsImageNames();
// "NAND.NB0, MBOOT.NB0, ...", for messages.
std::string KnownOsImageList();
// The target an image file name stands for, matched as the upgrader matches its
// archive entry (ASCII letters in any case); null when none.
const FlashTargetEntry* OsImageTarget(const std::string& name);
// The canonical (upper-case) image name, or empty when it is not a known one.
std::string CanonicalOsImageName(const std::string& name);

struct PackageInput {
    std::map<std::string, std::vector<uint8_t>> osImages; // image name -> bytes
    std::map<std::string, std::vector<uint8_t>> appFiles; // relative path ('/') -> bytes
    std::vector<std::string> appDirectories;              // relative paths, stored as "x/"
    std::u16string osVersion;                             // at most 10 UTF-16 units
    DosDateTime time = kDefaultEntryTime;
    // Ready-made archive bytes used instead of the ones built from the maps
    // above (tests inject damaged archives this way).
    std::optional<std::vector<uint8_t>> rawOsArchive;
    std::optional<std::vector<uint8_t>> rawAppArchive;
};

// The images' archive entries ("FLASH DATA/NK.NB0"), in the target table's order;
// throws BuildError for an unknown name or one given twice (in any letter case).
std::vector<uint8_t> BuildOsArchive(const std::map<std::string, std::vector<uint8_t>>& images,
                                    const DosDateTime& time = kDefaultEntryTime);
// "Application Data/<path>" entries, directories first, each group sorted.
std::vector<uint8_t> BuildAppArchive(const std::map<std::string, std::vector<uint8_t>>& files,
                                     const std::vector<std::string>& directories = {},
                                     const DosDateTime& time = kDefaultEntryTime);

// Header area + archives, with the real offsets and sizes. An empty archive
// is left out (size 0). Throws BuildError for a version text that is too long.
std::vector<uint8_t> AssemblePackage(std::span<const uint8_t> osArchive,
                                     std::span<const uint8_t> appArchive,
                                     const std::u16string& osVersion);
std::vector<uint8_t> BuildPackage(const PackageInput& input);

// Host folders: every regular file of `osDir` must be a known image; `appDir`
// is taken as a tree (directories become entries as well). `exclude` (the
// package being written) is left out wherever it lies. Throws BuildError.
std::map<std::string, std::vector<uint8_t>> LoadOsImages(const std::filesystem::path& osDir,
                                                         const std::filesystem::path& exclude = {});
void LoadAppTree(const std::filesystem::path& appDir, PackageInput& input,
                 const std::filesystem::path& exclude = {});

// A zip archive made by another tool, as its bytes, to go into a package
// unchanged. Throws BuildError when it cannot be read, is the output
// (`exclude`), is no larger than an empty archive (the device would take it as
// absent) or is larger than the device can address.
std::vector<uint8_t> LoadArchiveFile(const std::filesystem::path& zip,
                                     const std::filesystem::path& exclude = {});

struct PackageReport;
// The package of `input`, read back as `fwpack info` reads it into `report`:
// refused with a BuildError naming every problem unless it is sound (what info
// only notes, a logo the device cannot draw or entries it skips, stays in
// report.notes).
std::vector<uint8_t> BuildCheckedPackage(const PackageInput& input, PackageReport& report);

} // namespace fwpack
