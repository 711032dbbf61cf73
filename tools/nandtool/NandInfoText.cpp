#include "tools/nandtool/NandInfoText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iomanip>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "nand/Fmd.h"
#include "tools/nandtool/NandtoolCommon.h"

namespace nandtool {

namespace {

constexpr uint32_t kBlocksPerLine = 64;
constexpr size_t kProblemsListed = 40;

// The four status bits the block map shows, as 0 to 15.
constexpr uint32_t kMapBits =
    BLOCK_STATUS_UNKNOWN | BLOCK_STATUS_BAD | BLOCK_STATUS_READONLY | BLOCK_STATUS_RESERVED;
static_assert(kMapBits == 0x0F);

void FormatBlockMap(const InfoReport& report, std::ostream& out) {
    out << "Blocks (. good  R reserved  O read-only  r reserved+read-only  B bad  ? unknown):\n";
    static const std::array<char, kMapBits + 1> marks = [] {
        std::array<char, kMapBits + 1> table{};
        for (uint32_t bits = 0; bits <= kMapBits; ++bits) {
            table[bits] = BlockMark(bits);
        }
        return table;
    }();
    const size_t blocks = report.blockStatus.size();
    std::string line(kBlocksPerLine, ' ');
    std::vector<size_t> bad;
    size_t reserved = 0;
    size_t readOnly = 0;
    for (size_t first = 0; first < blocks; first += kBlocksPerLine) {
        const size_t count = std::min<size_t>(blocks - first, kBlocksPerLine);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t status = report.blockStatus[first + i];
            line[i] = marks[status & kMapBits];
            if ((status & BLOCK_STATUS_BAD) != 0) {
                bad.push_back(first + i);
            }
            reserved += (status & BLOCK_STATUS_RESERVED) != 0 ? 1 : 0;
            readOnly += (status & BLOCK_STATUS_READONLY) != 0 ? 1 : 0;
        }
        out << std::setw(6) << first << "  ";
        out.write(line.data(), static_cast<std::streamsize>(count)) << "\n";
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
            out << " at byte " << nand::ChunkColumn(p.chunk) + p.check.byte << " bit "
                << p.check.bit;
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
