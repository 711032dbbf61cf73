#include "tools/nandtool/NandInfo.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <vector>

#include "nand/Fmd.h"
#include "platform/LittleEndian.h"
#include "tools/nandtool/NandtoolCommon.h"

namespace nandtool {

namespace {

constexpr uint32_t kBlocksPerLine = 64;
constexpr size_t kProblemsListed = 40;

BootConfigReport InspectBootConfig(MountedImage& image) {
    BootConfigReport report;
    std::vector<uint8_t> page(image.BytesPerPage());
    report.readable = ReadPage(0, page.data());
    const PageCheck check = CheckPageEcc(image.RawPage(0));
    report.erased = check.erased;
    if (!report.readable) {
        report.damage = DescribeUnreadable(check);
    }
    report.fields = ParseBootConfig(page.data());
    return report;
}

} // namespace

SlotRecordReport InspectSlotRecord(MountedImage& image) {
    SlotRecordReport report;
    report.block = FindRecordBlock(FlashItem::SlotRecord);
    if (!report.block) {
        return report; // no record: the next image goes to slot "1st"
    }
    std::vector<uint8_t> page(image.BytesPerPage(), 0xFF);
    report.readable = ReadPage(*report.block * image.PagesPerBlock(), page.data());
    report.magicValid = std::memcmp(page.data(), kSlotRecordMagic, kSlotRecordMagicSize) == 0;
    report.slotText.assign(reinterpret_cast<const char*>(page.data() + kSlotNameAt), 3);
    report.slot = OsSlotFromName(report.slotText.c_str());
    // The upgrader's rule: a valid record that does not name "2nd" sends the
    // next image to "2nd"; anything else to "1st".
    report.nextUpgradeSlot =
        report.magicValid && report.slotText != kOsSlotName2nd ? OsSlot::Second : OsSlot::First;
    return report;
}

namespace {

ChecksumReport InspectChecksum(MountedImage& image, OsSlot slot) {
    ChecksumReport report;
    report.slot = slot;
    report.block = FindRecordBlock(OsSlotChecksum(slot).item);
    if (report.block) {
        const uint32_t page = *report.block * image.PagesPerBlock();
        std::vector<uint8_t> data(image.BytesPerPage(), 0xFF);
        report.readable = ReadPage(page, data.data());
        report.present = !CheckPageEcc(image.RawPage(page)).erased;
        report.stored = platform::ReadLe32(data.data());
    }
    const RegionWalk walk = WalkRegion(OsSlotImage(slot));
    std::vector<uint8_t> data(image.BytesPerPage(), 0xFF);
    // An erased page reads as 0xFF through the driver; no need to ask it, nor to
    // sum it again.
    const uint32_t erasedSum = PageSum(data.data(), image.BytesPerPage());
    for (uint32_t page : walk.pages) {
        ++report.pagesSummed;
        if (CheckPageEcc(image.RawPage(page)).erased) {
            report.computed += erasedSum;
            continue;
        }
        if (!ReadPage(page, data.data())) {
            report.unreadablePages.push_back(page);
        }
        report.computed += PageSum(data.data(), image.BytesPerPage());
    }
    return report;
}

std::vector<RegionReport> InspectRegions(MountedImage& image) {
    std::vector<RegionReport> regions;
    for (const FlashRegion& region : FlashMap()) {
        if (region.placement != FlashPlacement::Fixed || region.item == FlashItem::BootPage ||
            region.item == FlashItem::BootConfig) {
            continue;
        }
        RegionReport report;
        report.region = &region;
        report.walk = WalkRegion(region);
        for (uint32_t page : report.walk.pages) {
            if (!CheckPageEcc(image.RawPage(page)).erased) {
                ++report.programmedPages;
            }
        }
        if (region.item == FlashItem::OsSlot1st || region.item == FlashItem::OsSlot2nd) {
            report.imageStart = ProgrammedImageStart(report.walk, image.BytesPerPage());
        }
        regions.push_back(std::move(report));
    }
    return regions;
}

EccScan ScanEcc(MountedImage& image, ScanRange range) {
    EccScan scan;
    scan.endBlock = range == ScanRange::WholeChip
                        ? image.Blocks()
                        : std::min(image.Blocks(), kReservedAreaBytes / kNandBlockSize);
    for (uint32_t page = 0; page < scan.endBlock * image.PagesPerBlock(); ++page) {
        const PageCheck check = CheckPageEcc(image.RawPage(page));
        if (check.erased) {
            ++scan.erasedPages;
            continue;
        }
        for (uint32_t k = 0; k < kChunksPerPage; ++k) {
            switch (check.chunks[k].state) {
            case ChunkState::Clean:
                ++scan.cleanChunks;
                continue;
            case ChunkState::Corrected:
                ++scan.correctedChunks;
                break;
            case ChunkState::CodeError:
                ++scan.codeErrorChunks;
                break;
            case ChunkState::Uncorrectable:
                ++scan.uncorrectableChunks;
                break;
            }
            scan.problems.push_back({page, k, check.chunks[k]});
        }
    }
    return scan;
}

void FormatBlockMap(const InfoReport& report, std::ostream& out) {
    out << "Blocks (. good  R reserved  O read-only  r reserved+read-only  B bad  ? unknown):\n";
    const size_t blocks = report.blockStatus.size();
    for (size_t first = 0; first < blocks; first += kBlocksPerLine) {
        out << std::setw(6) << first << "  ";
        for (size_t b = first; b < std::min(blocks, first + kBlocksPerLine); ++b) {
            out << BlockMark(report.blockStatus[b]);
        }
        out << "\n";
    }
    std::vector<size_t> bad;
    size_t reserved = 0;
    size_t readOnly = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const uint32_t status = report.blockStatus[b];
        if (status & BLOCK_STATUS_BAD) {
            bad.push_back(b);
        }
        reserved += (status & BLOCK_STATUS_RESERVED) != 0;
        readOnly += (status & BLOCK_STATUS_READONLY) != 0;
    }
    out << "  bad: " << bad.size();
    for (size_t i = 0; i < bad.size(); ++i) {
        out << (i == 0 ? " (" : ", ") << bad[i] << (i + 1 == bad.size() ? ")" : "");
    }
    out << "  reserved: " << reserved << "  read-only: " << readOnly << "\n\n";
}

void FormatBootConfig(const BootConfigReport& boot, std::ostream& out) {
    out << "Boot configuration (block 0 page 0, byte " << kBootConfigOffset << "):";
    if (boot.erased) {
        out << " page 0 is erased: no boot configuration\n\n";
        return;
    }
    out << "\n";
    if (!boot.readable) {
        out << "  page 0 does not read through the driver (" << boot.damage
            << "); the fields below are as delivered\n";
    }
    const BootConfigFields& f = boot.fields;
    out << "  BootDelay           " << unsigned{f.bootDelay} << "\n"
        << "  LaunchAddress       " << Hex(f.launchAddress) << "\n"
        << "  dwImageStart        " << Hex(f.imageStart) << "\n"
        << "  dwImageLength       " << Hex(f.imageLength)
        << (f.imageLength == kOsSlotLength ? "" : "  (an upgrade writes 0x1200000)") << "\n"
        << "  ReservedSizeUnitMB  " << f.reservedSizeMiB
        << (f.reservedSizeMiB == kReservedAreaMiB ? "" : "  (an upgrade writes 63)") << "\n";
    if (f.launchAddress != f.imageStart) {
        out << "  LaunchAddress and dwImageStart differ\n";
    }
    out << "\n";
}

void FormatSlotRecord(const SlotRecordReport& record, std::ostream& out) {
    const auto [first, end] = RecordBlockRange(FlashItem::SlotRecord);
    out << "Slot record: ";
    if (!record.block) {
        out << "none (no block from " << first << " to " << end - 1
            << " has status exactly reserved)";
    } else {
        out << "block " << *record.block << ": ";
        if (!record.magicValid) {
            out << "no \"" << kSlotRecordMagic << "\" at its start: not a slot record";
        } else {
            out << "\"" << kSlotRecordMagic << " " << record.slotText << "\"";
            out << (record.slot ? std::string(" names slot ") + OsSlotName(*record.slot)
                                : std::string(" names no known slot"));
        }
        if (!record.readable) {
            out << " (the page does not read cleanly through the driver)";
        }
    }
    out << "; the next upgrade writes slot " << OsSlotName(record.nextUpgradeSlot) << "\n";
}

void FormatChecksum(const ChecksumReport& sum, std::ostream& out) {
    out << "Checksum " << OsSlotName(sum.slot) << ": ";
    const auto [first, end] = RecordBlockRange(OsSlotChecksum(sum.slot).item);
    if (!sum.block) {
        out << "none (no block from " << first << " to " << end - 1
            << " has status exactly reserved)";
    } else if (!sum.present) {
        out << "block " << *sum.block << " is reserved but its record page is erased";
    } else {
        out << "block " << *sum.block << ": stored " << Hex(sum.stored);
        if (!sum.readable) {
            out << " (record page does not read cleanly)";
        }
    }
    out << "; slot content " << Hex(sum.computed) << " over " << sum.pagesSummed << " pages";
    if (!sum.unreadablePages.empty()) {
        out << ", " << sum.unreadablePages.size() << " unreadable (first "
            << PagePlace(sum.unreadablePages.front(), kNandPagesPerBlock) << ")";
    }
    if (sum.present) {
        out << (sum.Matches() ? ": matches" : ": DOES NOT MATCH");
    }
    out << "\n";
}

void FormatRegions(const InfoReport& report, std::ostream& out) {
    out << "\nRegions:\n";
    for (const RegionReport& r : report.regions) {
        out << "  " << std::left << std::setw(16) << r.region->name << std::right;
        if (r.walk.pages.empty()) {
            out << "no pages before its limit\n";
            continue;
        }
        const uint32_t firstPage = r.walk.pages.front();
        const uint32_t lastPage = r.walk.pages.back();
        out << "pages " << firstPage << "-" << lastPage << " (blocks "
            << firstPage / kNandPagesPerBlock << "-" << lastPage / kNandPagesPerBlock << "), "
            << r.programmedPages << " of " << r.walk.pages.size() << " programmed";
        if (r.imageStart) {
            out << ", image start " << Hex(*r.imageStart);
        }
        if (!r.walk.skippedBlocks.empty()) {
            out << ", bad blocks skipped:";
            for (uint32_t block : r.walk.skippedBlocks) {
                out << ' ' << block;
            }
        }
        if (r.walk.reachedLimit) {
            out << ", cut at the next region (page " << r.walk.limitPage << ")";
        }
        out << "\n";
    }
}

void FormatEcc(const EccScan& scan, std::ostream& out) {
    out << "\nECC scan of blocks " << scan.firstBlock << "-" << scan.endBlock - 1 << " ("
        << uint64_t{scan.endBlock - scan.firstBlock} * kNandPagesPerBlock << " pages):\n"
        << "  erased pages      " << scan.erasedPages << "\n"
        << "  chunks clean      " << scan.cleanChunks << "\n"
        << "  chunks corrected  " << scan.correctedChunks << "  (one data bit wrong)\n"
        << "  code-bit errors   " << scan.codeErrorChunks
        << "  (stored code off by one bit: the data is intact and reads)\n"
        << "  uncorrectable     " << scan.uncorrectableChunks << "\n";
    for (size_t i = 0; i < std::min(scan.problems.size(), kProblemsListed); ++i) {
        const EccProblem& p = scan.problems[i];
        out << "  " << PagePlace(p.page, kNandPagesPerBlock) << " chunk " << p.chunk << ": "
            << ChunkStateName(p.check.state);
        if (p.check.state == ChunkState::Corrected) {
            out << " at byte " << p.chunk * 512 + p.check.byte << " bit " << p.check.bit;
        }
        out << "\n";
    }
    if (scan.problems.size() > kProblemsListed) {
        out << "  ... and " << scan.problems.size() - kProblemsListed << " more chunks\n";
    }
}

} // namespace

char BlockMark(uint32_t status) {
    if (status & BLOCK_STATUS_BAD) {
        return 'B';
    }
    if (status & BLOCK_STATUS_UNKNOWN) {
        return '?';
    }
    const bool reserved = (status & BLOCK_STATUS_RESERVED) != 0;
    const bool readOnly = (status & BLOCK_STATUS_READONLY) != 0;
    return reserved && readOnly ? 'r' : reserved ? 'R' : readOnly ? 'O' : '.';
}

std::optional<uint32_t> ProgrammedImageStart(const RegionWalk& walk, uint32_t bytesPerPage) {
    if (walk.pages.empty()) {
        return std::nullopt;
    }
    std::vector<uint8_t> page(bytesPerPage);
    if (!ReadPage(walk.pages.front(), page.data())) {
        return std::nullopt;
    }
    // The start address may straddle two pages of the region.
    const uint64_t startAt = uint64_t{platform::ReadLe32(page.data() + kOsHeaderRecordOffsetAt)} +
                             kOsImageStartInRecordAt;
    uint8_t bytes[4];
    uint64_t loaded = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint64_t index = (startAt + i) / bytesPerPage;
        if (index >= walk.pages.size()) {
            return std::nullopt;
        }
        if (index != loaded && !ReadPage(walk.pages[index], page.data())) {
            return std::nullopt;
        }
        loaded = index;
        bytes[i] = page[(startAt + i) % bytesPerPage];
    }
    return platform::ReadLe32(bytes);
}

InfoReport InspectImage(MountedImage& image, ScanRange range) {
    InfoReport report;
    for (uint32_t block = 0; block < image.Blocks(); ++block) {
        report.blockStatus.push_back(FMD_GetBlockStatus(block));
    }
    report.bootConfig = InspectBootConfig(image);
    report.slotRecord = InspectSlotRecord(image);
    report.checksums[0] = InspectChecksum(image, OsSlot::First);
    report.checksums[1] = InspectChecksum(image, OsSlot::Second);
    report.regions = InspectRegions(image);
    report.ecc = ScanEcc(image, range);
    return report;
}

void FormatInfo(const InfoReport& report, std::ostream& out) {
    FormatBlockMap(report, out);
    FormatBootConfig(report.bootConfig, out);
    FormatSlotRecord(report.slotRecord, out);
    for (const ChecksumReport& sum : report.checksums) {
        FormatChecksum(sum, out);
    }
    FormatRegions(report, out);
    FormatEcc(report.ecc, out);
}

} // namespace nandtool
