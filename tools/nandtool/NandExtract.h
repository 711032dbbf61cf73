// `nandtool extract`: a region's content as the flash holds it, read through the
// driver page by page, following the bad-block skipping of the programming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/nandtool/NandImage.h"

namespace nandtool {

struct ExtractResult {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pages;           // device pages read, in order
    std::vector<uint32_t> skippedBlocks;   // blocks marked bad that were passed over
    std::vector<uint32_t> unreadablePages; // the driver could not correct them (bytes as delivered)
    bool cutAtLimit = false;               // the region ends at the next item of the map
};

// Region names: mboot, bootlogo, emergency, os-1st, os-2nd, os (the slot the
// slot record names), bootpage, slot-record, checksum-1st, checksum-2nd; the
// flash map's own names ("boot logo") are taken too.
const std::vector<std::string>& ExtractRegionNames();

// At most `length` bytes (default: the whole region). An error for an unknown
// region, or "os" without a valid slot record.
platform::ErrorOr<ExtractResult> ExtractBytes(MountedImage& image, const std::string& region,
                                              std::optional<uint64_t> length);

} // namespace nandtool
