// Reads a firmware package back the way the device does and checks it: the
// header, both archives opened with the device's zip reader, every entry
// extracted to verify its CRC-32, OS entry names, offsets and sizes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/common/PackageFile.h"
#include "tools/fwpack/lib/OsImagePlacement.h"

namespace fwpack {

struct EntryReport {
    int32_t index = 0;
    std::string name; // the device's (sanitised) record name, UTF-8
    std::string storedName;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t crc = 0;
    uint32_t method = 0;
    uint32_t attributes = 0;
    bool encrypted = false;
};

struct ArchiveReport {
    std::string label; // "OS archive", "application archive"
    bool present = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool opened = false;
    std::vector<EntryReport> entries;
};

struct PackageReport {
    uint64_t fileSize = 0;
    bool magicValid = false;
    std::u16string osVersion;
    uint32_t updateKind = 0;
    ArchiveReport os;
    ArchiveReport app;
    // Everything that would make the device refuse or mis-install the package,
    // each saying what and where.
    std::vector<std::string> problems;
    // Things that are allowed but worth knowing (entries the device skips).
    std::vector<std::string> notes;
    // Where each OS image that extracts goes on the flash, in archive order.
    std::vector<OsImagePlacement> placements;

    bool Sound() const { return problems.empty(); }
};

PackageReport InspectPackage(tools::PackageBytes& package);
PackageReport InspectPackage(std::span<const uint8_t> package);
// The human-readable listing that `fwpack info` prints, verdict last.
std::string FormatReport(const PackageReport& report);

} // namespace fwpack
