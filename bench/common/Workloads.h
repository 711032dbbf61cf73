// The workloads the benchmarks measure, made once for the host benchmarks and
// for the program that counts the device's instructions under qemu: an 18 MiB
// deflated zip entry, and a whole OS upgrade of an 18 MiB NK image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "package/PackageHeader.h"
#include "tools/common/DeviceFolder.h"
#include "tools/common/RecordingContext.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace bench {

// --- Zip extraction ---------------------------------------------------------------

constexpr size_t kZipEntrySize = 18u << 20;
constexpr uint32_t kZipPieceSize = 0x4000; // the OS step's extraction piece

// A zip archive in memory with one 18 MiB entry of text-like data with some
// noise (about 3:1 when deflated), and where its compressed bytes are.
struct ZipWorkload {
    std::vector<uint8_t> zip;
    fwpack::EntryDataSpan span;
};
const ZipWorkload& TheZipWorkload();
// The same data stored, as a zip tool that does not compress writes it.
const ZipWorkload& TheStoredZipWorkload();

// --- Whole OS upgrade -------------------------------------------------------------

constexpr size_t kNkBytes = kOsSlotLength; // 18 MiB: the whole OS slot, 9216 pages
constexpr uint32_t kNkPages = kNkBytes / 2048;

// An NK image of a realistic mix, in 4 KiB pieces: 40% incompressible bytes
// (compressed resources), 35% text-like data (strings, tables), 25% runs of
// zeros (padding). The OS header the boot configuration reads is in place.
std::vector<uint8_t> MakeNkImage();

// fwpack's package of that image, unsigned.
std::vector<uint8_t> MakeNkPackage(const std::vector<uint8_t>& image);

// A device folder with a package of that image on its SD card; removed at the end.
// The package's OS archive is fwpack's, or `osArchive` when one is given (an
// archive another zip writer made of the same image).
struct UpgradeDevice {
    tools::DeviceFolder folder{"qx-upgrade-bench"};
    std::vector<uint8_t> image = MakeNkImage();
    std::vector<uint8_t> package;
    PackageHeader header{};

    explicit UpgradeDevice(const std::vector<uint8_t>& osArchive = {});
    // `wholePackage` as it is (a signed one, say), on a device whose keys file
    // holds `trustedKeys` (none when empty: the device checks no signature).
    UpgradeDevice(std::vector<uint8_t> wholePackage, const std::string& trustedKeys);

    // The package on the SD card, as a host path.
    std::filesystem::path PackageFile() const;

private:
    void PutOnDevice(const std::string& trustedKeys);
};

// The controller as the steps see it (the recording stand-in, whose panels
// are the failures shown): texts; the header check gives the rest.
class StepContext : public tools::RecordingContext {
public:
    void ReportProgress(int32_t, bool) override {}
    bool Failed() const { return !panels.empty(); }
};

// A fresh erased chip with all of its memory made up front, so that the chip's
// own storage is not counted as the upgrade's work or heap.
void InstallFreshChip();

// Whether the first OS slot holds the image (three of its pages compared).
bool ImageInFirstSlot(const std::vector<uint8_t>& image);

} // namespace bench
