// `nandtool info` over a damaged image. A valid image (the state of a device
// before its first upgrade: boot page, boot configuration, an OS image in slot
// "1st", its slot and checksum records) and its inspection are made once per
// process; each input is a list of damages applied to it, the inspection is
// brought up to date with the damaged pages and listed, then the pages are put
// back and the inspection must come back to the undamaged one. A whole fresh
// inspection of the damaged image (some thousand times slower) must agree
// with the updated one for one input in kFullCheckEvery, picked by the input's
// bytes so that a failing input fails again when run alone.
//
// One damage: kind (1 byte), page index (2 bytes), column (2 bytes), length
// (1 byte) and that many bytes. The kind picks a region of the flash map (or,
// past the map, any page of the chip) and whether the bytes flip bits (XOR, as
// wear does) or replace what is there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "nand/PageLayout.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/nandtool/NandCreate.h"
#include "tools/nandtool/NandImage.h"
#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandInfoText.h"

namespace {

constexpr size_t kMaxDamages = 16;
constexpr uint32_t kMaxDamageBytes = 32;
constexpr uint32_t kFullCheckEvery = 4096;

struct Session {
    std::unique_ptr<qxfuzz::FuzzDevice> device;
    std::unique_ptr<nandtool::MountedImage> image;
    std::unique_ptr<nandtool::Inspection> inspection;
    nandtool::InfoReport undamaged;
};

Session& Shared() {
    static Session session = [] {
        Session s;
        s.device = std::make_unique<qxfuzz::FuzzDevice>();
        const auto path = s.device->Root() / "nand.img";
        nandtool::CreateOptions options;
        options.image = path;
        options.factory = true;
        std::ostringstream out;
        std::ostringstream err;
        QXFUZZ_CHECK(nandtool::CreateImage(options, out, err) == 0);
        auto image = nandtool::MountedImage::Open(path, nandtool::ImageAccess::ReadOnly);
        QXFUZZ_CHECK(image);
        s.image = image.Release();
        s.inspection =
            std::make_unique<nandtool::Inspection>(*s.image, nandtool::ScanRange::RawArea);
        s.undamaged = s.inspection->Report();
        return s;
    }();
    return session;
}

// The device page a damage lands on.
uint32_t DamagedPage(uint8_t kind, uint16_t index, const nandtool::MountedImage& image) {
    const auto map = FlashMap();
    const size_t family = (kind >> 1) % (map.size() + 1);
    if (family == map.size()) {
        return index % image.Pages();
    }
    const FlashRegion& region = map[family];
    const uint32_t count = std::max<uint32_t>(1, RegionPageCount(region, image.BytesPerPage()));
    return (RegionStartPage(region, image.BytesPerPage()) + index % count) % image.Pages();
}

// Raw pages as they were before this input changed them.
struct SavedPage {
    uint32_t page;
    std::vector<uint8_t> bytes;
};

// FNV-1a of the input.
uint32_t InputHash(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The driver's and the ECC's lines: numbers in fixed formats.
    qxfuzz::QuietProcess(qxfuzz::DebugLines::Unformatted);
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session& session = Shared();
    nandtool::MountedImage& image = *session.image;
    qxfuzz::InputReader input(data, size);
    std::vector<SavedPage> saved;
    std::vector<uint32_t> pages;
    while (!input.Empty() && saved.size() < kMaxDamages) {
        const uint8_t kind = input.Byte();
        const uint32_t page = DamagedPage(kind, input.U16(), image);
        const uint32_t column = input.U16() % nand::kRawPageSize;
        const uint32_t length = input.Byte() % (kMaxDamageBytes + 1);
        const auto bytes = input.Bytes(std::min(length, nand::kRawPageSize - column));
        uint8_t* raw = image.Chip().Page(page);
        saved.push_back({page, std::vector<uint8_t>(raw, raw + nand::kRawPageSize)});
        pages.push_back(page);
        for (size_t i = 0; i < bytes.size(); ++i) {
            raw[column + i] = (kind & 1) ? raw[column + i] ^ bytes[i] : bytes[i];
        }
    }

    session.inspection->Update(pages);
    const nandtool::InfoReport& report = session.inspection->Report();
    QXFUZZ_CHECK(report.blockStatus.size() == image.Blocks());
    for (const auto& sum : report.checksums) {
        QXFUZZ_CHECK(sum.pagesSummed <=
                     RegionPageCount(OsSlotImage(sum.slot), image.BytesPerPage()));
    }
    std::ostringstream listing;
    nandtool::FormatInfo(report, listing);
    QXFUZZ_CHECK(!listing.str().empty());
    if (InputHash(data, size) % kFullCheckEvery == 0) {
        QXFUZZ_CHECK(nandtool::InspectImage(image, nandtool::ScanRange::RawArea) == report);
    }

    // Last damage first, so a page damaged twice gets its first saved copy back.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        std::memcpy(image.Chip().Page(it->page), it->bytes.data(), it->bytes.size());
    }
    session.inspection->Update(pages);
    QXFUZZ_CHECK(session.inspection->Report() == session.undamaged);
    return 0;
}
