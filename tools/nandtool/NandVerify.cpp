#include "tools/nandtool/NandVerify.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "flash/FlashMap.h"
#include "nand/Fmd.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandtoolCommon.h"

namespace nandtool {

namespace {

constexpr size_t kMismatchesListed = 12; // per area; the count is always given

// Prints the low 8 bits as two digits, keeping a leading zero: 10 gives "0x0A". Higher bits are
// dropped, so pass byte values; wider fields go through Hex.
std::string ByteHex(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// Collects the mismatches of one area.
class AreaCheck {
public:
    // The area is entered in the report at once, so one without mismatches still gets its "ok"
    // line. index_ is taken before the push_back and therefore names the new entry; an index stays
    // valid when later areas make the vector reallocate, which a reference would not.
    AreaCheck(VerifyReport& report, std::string area, std::string title)
        : report_(report), area_(std::move(area)), index_(report.areas.size()) {
        // Uses area_ because the parameter was already moved from in the initialiser list.
        report_.areas.push_back({area_, std::move(title), 0, {}});
    }
    // Mismatches of all areas share one list and are told apart by area name, so names must be
    // distinct within a report. The list and the area's count grow together; FormatVerify relies
    // on that to work out how many it left unlisted.
    void Add(VerifyMismatch mismatch) {
        mismatch.area = area_;
        report_.mismatches.push_back(std::move(mismatch));
        ++report_.areas[index_].mismatches;
    }
    void Add(const std::string& text) {
        VerifyMismatch mismatch;
        mismatch.text = text;
        Add(std::move(mismatch));
    }
    size_t Count() const { return report_.areas[index_].mismatches; }
    void Summarise(std::string summary) { report_.areas[index_].summary = std::move(summary); }

private:
    VerifyReport& report_;
    std::string area_;
    size_t index_;
};

// Compares one page read through the driver with what it must hold.
// True when the page differs.
bool ComparePage(AreaCheck& check, const std::string& where, std::optional<uint32_t> regionPage,
                 uint32_t devicePage, const uint8_t* expected, MountedImage& image) {
    const uint32_t bytes = image.BytesPerPage();
    std::vector<uint8_t> found(bytes, 0xFF);
    const bool readable = ReadPage(devicePage, found.data());
    uint32_t differing = 0;
    std::optional<uint32_t> first;
    for (uint32_t i = 0; i < bytes; ++i) {
        if (expected[i] != found[i]) {
            ++differing;
            first = first.value_or(i);
        }
    }
    if (readable && differing == 0) {
        return false;
    }
    VerifyMismatch m;
    m.regionPage = regionPage;
    m.devicePage = devicePage;
    m.text = where + ", " + PagePlace(devicePage, image.PagesPerBlock()) + ": ";
    if (!readable) {
        m.text += "does not read through the driver (" +
                  DescribeUnreadable(nand::CheckRawPage(image.RawPage(devicePage))) + ")";
        m.text += differing == 0 ? "" : "; delivered ";
    }
    if (first) {
        m.byteOffset = *first;
        m.expected = expected[*first];
        m.found = found[*first];
        m.text += "byte " + std::to_string(*first) + ": expected " + ByteHex(expected[*first]) +
                  ", found " + ByteHex(found[*first]) + " (" + std::to_string(differing) +
                  (differing == 1 ? " byte differs)" : " bytes differ)");
    }
    check.Add(std::move(m));
    return true;
}

// Both values describe what programming would write. The sum comes from the package's data and not
// from the flash, so a damaged page in the slot does not change the checksum its record is
// expected to hold.
struct RegionResult {
    uint32_t checksum = 0; // sum of the pages the programming wrote
    uint32_t pages = 0;
};

// The region's pages after programming `data` into it: bad blocks skipped,
// padding repeated, every block it uses marked reserved.
RegionResult VerifyRegion(MountedImage& image, AreaCheck& check, const FlashRegion& region,
                          std::span<const uint8_t> data) {
    const uint32_t bytes = image.BytesPerPage();
    const uint32_t pageCount = RegionPageCount(region, bytes);
    const RegionWalk walk = WalkRegion(region, pageCount);
    const PaddedImage padded(data, bytes);
    RegionResult result;
    if (walk.pages.size() < std::min(padded.ImagePages(), pageCount)) {
        check.Add("bad blocks push the image past the next region (page " +
                  std::to_string(walk.limitPage) + "): the upgrader fails on such a chip");
    }
    std::vector<uint8_t> expected(bytes);
    std::set<uint32_t> blocks;
    uint32_t differing = 0;
    uint32_t erased = 0;
    for (uint32_t i = 0; i < walk.pages.size(); ++i) {
        padded.Page(i, expected.data());
        result.checksum += PageSum(expected.data(), bytes);
        if (ComparePage(check, "page " + std::to_string(i), i, walk.pages[i], expected.data(),
                        image)) {
            ++differing;
            erased += nand::CheckRawPage(image.RawPage(walk.pages[i])).erased ? 1 : 0;
        }
        blocks.insert(walk.pages[i] / image.PagesPerBlock());
    }
    result.pages = static_cast<uint32_t>(walk.pages.size());
    if (differing != 0) {
        std::string summary = std::to_string(differing) + " of " +
                              std::to_string(walk.pages.size()) + " pages differ";
        if (erased == walk.pages.size()) {
            summary += ": the region is erased, never programmed";
        } else if (erased != 0) {
            summary += ", " + std::to_string(erased) + " of them erased";
        }
        check.Summarise(summary);
    }
    for (uint32_t block : blocks) {
        const uint32_t status = ReadBlockStatus(block);
        if ((status & BLOCK_STATUS_RESERVED) == 0) {
            check.Add("block " + std::to_string(block) + " carries status " + Hex(status) +
                      ", not the reserved mark that programming leaves");
        }
    }
    return result;
}

// The whole image's size (the package keeps only what its region holds).
uint64_t ImageSize(const PackageImages& package, uint32_t target) {
    // The target must be among the package's images when no size is recorded for it, since at()
    // throws otherwise. Callers here pass targets they have just found there.
    const auto size = package.sizes.find(target);
    return size != package.sizes.end() ? size->second : package.images.at(target).size();
}

std::string RegionTitle(const FlashRegion& region, uint32_t target, uint64_t size) {
    return std::string(region.name) + " (" + TargetImageName(target) + ", " + std::to_string(size) +
           " bytes, " + std::to_string(RegionPageCount(region, kNandPageSize)) +
           " pages from device page " + std::to_string(RegionStartPage(region, kNandPageSize)) +
           ")";
}

// Whether a slot holds the image (quietly: for telling where the image went).
bool SlotHolds(MountedImage& image, OsSlot slot, std::span<const uint8_t> data) {
    // Runs the whole region comparison into a throwaway report, so block marks count as well as
    // page contents and nothing reaches the caller's report.
    VerifyReport scratch;
    AreaCheck check(scratch, "", "");
    VerifyRegion(image, check, OsSlotImage(slot), data);
    return scratch.Passed();
}

// Compares the first page of the record's block. Without such a block there is nothing to compare,
// and the missing record is the one mismatch added.
void VerifyRecordPage(MountedImage& image, AreaCheck& check, FlashItem item,
                      const std::vector<uint8_t>& expected) {
    const std::optional<uint32_t> block = FindRecordBlock(item);
    if (!block) {
        // The end of the range is exclusive, hence the end - 1 in the message: a range of 256 and
        // 260 prints as "from 256 to 259".
        const auto [first, end] = RecordBlockRange(item);
        check.Add("no block from " + std::to_string(first) + " to " + std::to_string(end - 1) +
                  " has status exactly reserved: the record is missing");
        return;
    }
    ComparePage(check, "block " + std::to_string(*block), std::nullopt,
                *block * image.PagesPerBlock(), expected.data(), image);
}

void VerifyBootConfig(MountedImage& image, VerifyReport& report, std::span<const uint8_t> nk) {
    AreaCheck check(report, "boot configuration", "boot configuration (block 0 page 0, byte 512)");
    const std::optional<uint32_t> start = OsImageStart(nk);
    if (!start) {
        check.Add("NK.NB0 has no header record inside the image: an upgrade cannot point the "
                  "boot configuration at it");
        return;
    }
    std::vector<uint8_t> page(image.BytesPerPage(), 0xFF);
    if (!ReadPage(0, page.data())) {
        check.Add("page 0 does not read through the driver (" +
                  DescribeUnreadable(nand::CheckRawPage(image.RawPage(0))) + ")");
        return;
    }
    const BootConfigFields fields = ParseBootConfig(page.data());
    const struct {
        const char* name;
        uint32_t at;
        uint32_t expected;
        uint32_t found;
    } checks[] = {
        {"LaunchAddress", kLaunchAddressAt, *start, fields.launchAddress},
        {"dwImageStart", kImageStartAt, *start, fields.imageStart},
        {"dwImageLength", kImageLengthAt, kOsSlotLength, fields.imageLength},
        {"ReservedSizeUnitMB", kReservedSizeAt, kReservedAreaMiB, fields.reservedSizeMiB},
    };
    for (const auto& c : checks) {
        if (c.expected != c.found) {
            VerifyMismatch m;
            m.devicePage = 0;
            m.byteOffset = kBootConfigOffset + c.at;
            m.expected = c.expected;
            m.found = c.found;
            m.text = std::string(c.name) + " (page 0 byte " + std::to_string(*m.byteOffset) +
                     "): expected " + Hex(c.expected) + ", found " + Hex(c.found);
            check.Add(std::move(m));
        }
    }
}

void VerifyOsImage(MountedImage& image, VerifyReport& report, std::span<const uint8_t> nk,
                   uint64_t nkSize) {
    const SlotRecordReport record = InspectSlotRecord(image);
    std::optional<OsSlot> slot;
    {
        AreaCheck check(report, "slot record", "slot record (first reserved block from 256)");
        if (!record.block) {
            check.Add("there is no slot record: an upgrade leaves one naming the slot it wrote");
        } else if (!record.magicValid) {
            check.Add("block " + std::to_string(*record.block) + " does not start with \"" +
                      kSlotRecordMagic + "\"");
        } else if (!record.slot) {
            check.Add("block " + std::to_string(*record.block) + " names \"" + record.slotText +
                      "\", which is no slot");
        } else {
            // Set before the page is compared, so a record that names a slot but differs elsewhere
            // still leads to that slot's check.
            slot = record.slot;
            VerifyRecordPage(image, check, FlashItem::SlotRecord,
                             SlotRecordPage(*slot, image.BytesPerPage()));
        }
    }
    // With no slot named, no region or checksum area is opened. A slot found to hold the image is
    // reported as a note, which does not offset the mismatch already recorded for the slot record.
    if (!slot) {
        // Still say where the image is, if it is anywhere.
        for (OsSlot candidate : {OsSlot::First, OsSlot::Second}) {
            if (SlotHolds(image, candidate, nk)) {
                report.notes.push_back(std::string("slot ") + OsSlotName(candidate) +
                                       " holds the package's OS image");
            }
        }
        VerifyBootConfig(image, report, nk);
        return;
    }

    const FlashRegion& region = OsSlotImage(*slot);
    AreaCheck check(report, region.name,
                    RegionTitle(region, FLASH_TARGET_NK, nkSize) + ", the slot the record names");
    const RegionResult programmed = VerifyRegion(image, check, region, nk);
    const OsSlot other = *slot == OsSlot::First ? OsSlot::Second : OsSlot::First;
    // The other slot is searched only after the named one has failed, which spares a second full
    // comparison in the good case. A hit adds one more mismatch to explain the others: the image
    // is there, but the record points elsewhere.
    if (check.Count() != 0 && SlotHolds(image, other, nk)) {
        check.Add(std::string("the package's OS image is in slot ") + OsSlotName(other) +
                  ", but the slot record names " + OsSlotName(*slot));
    }

    const FlashRegion& checksumItem = OsSlotChecksum(*slot);
    // The title shows the checksum expected from the package, not the one stored in flash, so
    // VerifyRegion has to run first.
    AreaCheck sum(report, checksumItem.name,
                  std::string(checksumItem.name) + " (" + Hex(programmed.checksum) + " over " +
                      std::to_string(programmed.pages) + " pages)");
    VerifyRecordPage(image, sum, checksumItem.item,
                     ChecksumRecordPage(programmed.checksum, image.BytesPerPage()));

    VerifyBootConfig(image, report, nk);
}

} // namespace

VerifyReport VerifyImage(MountedImage& image, const PackageImages& package) {
    VerifyReport report;
    // Refusals are recorded as mismatches, yet the comparison goes on, so the report still shows
    // how the flash relates to the images. Without refusals no "package" area appears.
    if (!package.refusals.empty()) {
        AreaCheck check(report, "package", "package");
        for (const std::string& refusal : package.refusals) {
            check.Add(refusal + ": an upgrade with it programs nothing");
        }
    }
    for (const auto& [target, bytes] : package.images) {
        // The kept bytes are cut to what the region holds, so a larger recorded size means a lost
        // tail. An image of 1000 bytes kept as 800 gives a note, not a mismatch, and the 800 bytes
        // are compared as usual.
        if (target != FLASH_TARGET_NAND && ImageSize(package, target) > bytes.size()) {
            report.notes.push_back(std::string(TargetImageName(target)) + " has " +
                                   std::to_string(ImageSize(package, target)) +
                                   " bytes; its region holds " + std::to_string(bytes.size()) +
                                   ", the rest is never programmed");
        }
    }
    if (package.targets & FLASH_TARGET_NAND) {
        report.notes.push_back("NAND.NB0 is not compared: the upgrader keeps page 0 as it was");
    }
    // Targets the package does not carry are skipped and their regions stay unchecked. The lookup
    // is dereferenced without a test, so any target added to this list must have a region in the
    // flash map.
    for (uint32_t target : {FLASH_TARGET_MBOOT, FLASH_TARGET_BOOTLOGO, FLASH_TARGET_EMERGENCY}) {
        const auto found = package.images.find(target);
        if (found == package.images.end()) {
            continue;
        }
        const FlashRegion& region = *FlashRegionForTarget(target);
        AreaCheck check(report, region.name,
                        RegionTitle(region, target, ImageSize(package, target)));
        VerifyRegion(image, check, region, found->second);
    }
    // Handled apart from the other targets because its region is not fixed: the slot record picks
    // one of two.
    if (const auto nk = package.images.find(FLASH_TARGET_NK); nk != package.images.end()) {
        VerifyOsImage(image, report, nk->second, ImageSize(package, FLASH_TARGET_NK));
    }
    return report;
}

// Prints areas in the order they were opened, each followed by its summary and its first
// mismatches. An area with 15 mismatches lists 12 and then "... and 3 more"; the final FAIL line
// counts the mismatches of all areas together.
void FormatVerify(const VerifyReport& report, std::ostream& out) {
    for (const VerifyArea& area : report.areas) {
        out << area.title << ": "
            << (area.mismatches == 0 ? std::string("ok")
                                     : std::to_string(area.mismatches) +
                                           (area.mismatches == 1 ? " mismatch" : " mismatches"))
            << "\n";
        if (!area.summary.empty()) {
            out << "  " << area.summary << "\n";
        }
        size_t listed = 0;
        for (const VerifyMismatch& m : report.mismatches) {
            if (m.area != area.name || listed == kMismatchesListed) {
                continue;
            }
            out << "  " << m.text << "\n";
            ++listed;
        }
        if (area.mismatches > listed) {
            out << "  ... and " << area.mismatches - listed << " more\n";
        }
    }
    for (const std::string& note : report.notes) {
        out << "note: " << note << "\n";
    }
    out << (report.Passed()
                ? "PASS: the flash holds what the upgrade leaves\n"
                : "FAIL: " + std::to_string(report.mismatches.size()) + " mismatches\n");
}

} // namespace nandtool
