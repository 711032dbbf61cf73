// `nandtool verify`: whether an image holds what an upgrade with a package must
// leave: each region's image with the programming's padding, the OS image in
// the slot the slot record names, that slot's checksum record, and the boot
// configuration pointing at the image. Page 0 itself is not compared: the
// upgrader keeps it as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nandtool/NandImage.h"
#include "tools/nandtool/PackageImages.h"

namespace nandtool {

struct VerifyMismatch {
    std::string area;                   // "boot logo", "slot record", "boot configuration", ...
    std::optional<uint32_t> regionPage; // page number inside the region
    std::optional<uint32_t> devicePage;
    std::optional<uint32_t> byteOffset; // first differing byte inside the page
    std::optional<uint32_t> expected;   // byte or field value
    std::optional<uint32_t> found;
    std::string text; // the whole report line
};

struct VerifyArea {
    std::string name;      // the mismatches' area
    std::string title;     // "boot loader (MBOOT.NB0, 204800 bytes, 128 pages ...)"
    size_t mismatches = 0; // how many of the report's mismatches are this area's
    std::string summary;   // what the mismatches amount to ("all 128 pages erased")
};

struct VerifyReport {
    std::vector<VerifyArea> areas;
    std::vector<VerifyMismatch> mismatches;
    std::vector<std::string> notes;
    bool Passed() const { return mismatches.empty(); }
};

VerifyReport VerifyImage(MountedImage& image, const PackageImages& package);
void FormatVerify(const VerifyReport& report, std::ostream& out);

} // namespace nandtool
