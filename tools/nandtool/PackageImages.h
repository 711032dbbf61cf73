// The OS images of a firmware package, taken out the way the upgrader stages
// them: the OS archive at the header's offset, opened with the device's zip
// reader, every entry matched to its flash target after upper-casing ASCII
// letters; a second entry for one target is refused as the upgrader refuses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"

namespace nandtool {

struct PackageImages {
    // FlashTarget bit -> the staged bytes its region holds (the first ones of a
    // larger image, since the programming stops at the region's end)
    std::map<uint32_t, std::vector<uint8_t>> images;
    std::map<uint32_t, uint64_t> sizes; // FlashTarget bit -> the whole image's bytes
    uint32_t targets = 0;
    // Reasons the upgrader would stop before programming anything (an entry that
    // is no flash image, an entry that cannot be extracted).
    std::vector<std::string> refusals;
};

// An error when the package cannot be read or carries no OS archive.
platform::ErrorOr<PackageImages> ReadPackageImages(const std::filesystem::path& package);

// "MBOOT.NB0", "NK.NB0", ... for a FlashTarget bit.
std::string TargetImageName(uint32_t target);

} // namespace nandtool
