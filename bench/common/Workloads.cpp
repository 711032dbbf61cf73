#include "bench/common/Workloads.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "flash/FlashMap.h"
#include "package/PackageTrust.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace bench {

namespace {

std::vector<uint8_t> MakeZipEntry() {
    static const char* const words[] = {"flash ",  "image ", "boot ",  "loader ", "page ",
                                        "block ",  "spare ", "ecc ",   "nand ",   "slot ",
                                        "record ", "ok ",    "retry ", "\n"};
    std::vector<uint8_t> data;
    // A round adds at most 8 bytes, one of noise and a word such as "loader " with 7, so the 16
    // extra bytes spare a reallocation. The final resize cuts the surplus.
    data.reserve(kZipEntrySize + 16);
    uint32_t state = 2009;
    while (data.size() < kZipEntrySize) {
        state = state * 1103515245u + 12345u;
        // About one round in five puts a noise byte before its word. The choices use higher bits
        // because the lowest bits of such a generator repeat after a short period.
        if ((state >> 8) % 5 == 0) {
            data.push_back(static_cast<uint8_t>(state >> 24));
        }
        const char* word = words[(state >> 16) % 14];
        while (*word) {
            data.push_back(static_cast<uint8_t>(*word++));
        }
    }
    data.resize(kZipEntrySize);
    return data;
}

constexpr uint32_t kPageBytes = platform::sim::SimulatedNand::kDataSize;
constexpr uint32_t kImageStart = 0x80200000;
constexpr uint32_t kHeaderRecordAt = 0x1040;
// The header divides by a literal 2048; this stops the build if the chip's page size gives another
// page count.
static_assert(kNkBytes / kPageBytes == kNkPages);

} // namespace

namespace {

ZipWorkload MakeZipWorkload(fwpack::ZipMethod method) {
    fwpack::ZipInput input;
    input.name = "FLASH DATA/NK.NB0";
    input.data = MakeZipEntry();
    input.method = method;
    ZipWorkload w;
    w.zip = fwpack::BuildZip({input});
    w.span = *fwpack::FindEntryData(w.zip, input.name);
    return w;
}

} // namespace

const ZipWorkload& TheZipWorkload() {
    static const ZipWorkload workload = MakeZipWorkload(fwpack::ZipMethod::Deflated);
    return workload;
}

const ZipWorkload& TheStoredZipWorkload() {
    static const ZipWorkload workload = MakeZipWorkload(fwpack::ZipMethod::Stored);
    return workload;
}

std::vector<uint8_t> MakeNkImage() {
    static const char* const kWords[] = {"Kernel", "Driver", "Registry", "\\Windows\\",
                                         ".dll",   "Device", "Shell",    "0x8000",
                                         "ERROR",  "FMD",    "NAND",     "\r\n"};
    std::vector<uint8_t> image;
    image.reserve(kNkBytes);
    uint32_t state = 20240611;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    while (image.size() < kNkBytes) {
        const uint32_t kind = next() % 20;
        // A piece never runs past kNkBytes, and a word that reaches the end of its piece is cut
        // there, so the image comes out at exactly kNkBytes.
        const size_t end = std::min(image.size() + 4096, kNkBytes);
        if (kind < 8) {
            while (image.size() < end) {
                image.push_back(static_cast<uint8_t>(next() >> 24));
            }
        } else if (kind < 15) {
            while (image.size() < end) {
                for (const char* w = kWords[next() % 12]; *w != 0 && image.size() < end; ++w) {
                    image.push_back(static_cast<uint8_t>(*w));
                }
            }
        } else {
            image.resize(end, 0);
        }
    }
    // Must follow the fill, which only appends: the record at 0x1040 replaces generated bytes in
    // the second 4 KiB piece.
    tools::PutOsImageHeader(image, kHeaderRecordAt, kImageStart);
    // The record's length field, which the upgrader does not read.
    tools::Put32(image, kHeaderRecordAt + 12, static_cast<uint32_t>(kNkBytes));
    return image;
}

std::vector<uint8_t> MakeNkPackage(const std::vector<uint8_t>& image) {
    fwpack::PackageInput input;
    input.osImages["NK.NB0"] = image;
    return fwpack::BuildPackage(input);
}

UpgradeDevice::UpgradeDevice(const std::vector<uint8_t>& osArchive) {
    package =
        osArchive.empty() ? MakeNkPackage(image) : fwpack::AssemblePackage(osArchive, {}, u"");
    PutOnDevice({});
}

UpgradeDevice::UpgradeDevice(std::vector<uint8_t> wholePackage, const std::string& trustedKeys)
    : package(std::move(wholePackage)) {
    PutOnDevice(trustedKeys);
}

std::filesystem::path UpgradeDevice::PackageFile() const {
    const std::optional<std::filesystem::path> file = platform::sim::MapDevicePath(kPackagePath);
    if (!file) {
        throw std::runtime_error("the package has no place on the device");
    }
    return *file;
}

void UpgradeDevice::PutOnDevice(const std::string& trustedKeys) {
    std::ofstream(PackageFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    std::memcpy(header.bytes, package.data(), PackageHeader::kSize);
    if (!trustedKeys.empty()) {
        const std::optional<std::filesystem::path> keys =
            platform::sim::MapDevicePath(TrustedKeysPath());
        if (!keys) {
            throw std::runtime_error("the keys file has no place on the device");
        }
        std::filesystem::create_directories(keys->parent_path());
        std::ofstream(*keys, std::ios::binary) << trustedKeys;
    }
}

void InstallFreshChip() {
    using platform::sim::SimulatedNand;
    platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory());
    SimulatedNand& chip = *platform::sim::InstalledSimulatedNand();
    volatile uint8_t touched = 0;
    for (uint32_t block = 0; block < SimulatedNand::kBlocks; ++block) {
        // One read per block makes the chip provide that block's memory now; volatile keeps the
        // compiler from dropping the reads.
        touched = touched + *chip.Page(block * SimulatedNand::kPagesPerBlock);
    }
    chip.SetPowerCutHandler([] {});
}

bool ImageInFirstSlot(const std::vector<uint8_t>& image) {
    const auto& chip = *platform::sim::InstalledSimulatedNand();
    const uint32_t firstPage = RegionStartPage(OsSlotImage(OsSlot::First), kPageBytes);
    // Pages 0, 4608 and 9215, so that both ends and the middle of the slot are covered.
    for (uint32_t page : {0u, kNkPages / 2, kNkPages - 1}) {
        if (std::memcmp(chip.Page(firstPage + page), image.data() + size_t{page} * kPageBytes,
                        kPageBytes) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace bench
