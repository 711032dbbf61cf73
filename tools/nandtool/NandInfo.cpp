#include "tools/nandtool/NandInfo.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "flash/OsImageHeader.h"
#include "nand/Fmd.h"
#include "platform/LittleEndian.h"
#include "tools/nandtool/NandtoolCommon.h"

namespace nandtool {

namespace {

BootConfigReport InspectBootConfig(MountedImage& image) {
    BootConfigReport report;
    std::vector<uint8_t> page(image.BytesPerPage());
    report.readable = ReadPage(0, page.data());
    const PageCheck check = nand::CheckRawPage(image.RawPage(0));
    report.erased = check.erased;
    if (!report.readable) {
        report.damage = DescribeUnreadable(check);
    }
    report.fields = ParseBootConfig(page.data());
    return report;
}

// What the slot record in `block` (if there is one) says.
SlotRecordReport InspectSlotRecordIn(MountedImage& image, std::optional<uint32_t> block) {
    SlotRecordReport report;
    report.block = block;
    if (!report.block) {
        return report; // no record: the next image goes to slot "1st"
    }
    std::vector<uint8_t> page(image.BytesPerPage(), 0xFF);
    report.readable = ReadPage(*report.block * image.PagesPerBlock(), page.data());
    report.magicValid = SlotRecordMagicValid(page.data());
    report.slotText.assign(reinterpret_cast<const char*>(page.data() + kSlotNameAt), 3);
    report.slot = OsSlotFromName(report.slotText.c_str());
    return report;
}

// Where a slot's checksum record is (the blocks' status known) and what it holds.
void InspectChecksumRecord(MountedImage& image, ChecksumReport& report,
                           std::span<const uint32_t> blockStatus) {
    report.block = FindRecordBlock(OsSlotChecksum(report.slot).item, blockStatus);
    report.present = false;
    report.readable = false;
    report.stored = 0;
    if (report.block) {
        const uint32_t page = *report.block * image.PagesPerBlock();
        std::vector<uint8_t> data(image.BytesPerPage(), 0xFF);
        report.readable = ReadPage(page, data.data());
        report.present = !nand::CheckRawPage(image.RawPage(page)).erased;
        report.stored = platform::ReadLe32(data.data());
    }
}

// Adds a page's share to a slot's sum, or takes it away.
void CountInSum(ChecksumReport& report, uint32_t page, uint32_t sum, bool readable, bool add) {
    // Unsigned arithmetic wraps modulo 2^32, so a subtraction undoes an earlier addition exactly,
    // whatever came between. The caller has to pass the same sum and readable flag the page was
    // added with.
    if (add) {
        report.computed += sum;
    } else {
        report.computed -= sum;
    }
    if (readable) {
        return;
    }
    auto& pages = report.unreadablePages; // in walk order, which is ascending
    // Inserting at the sorted place keeps the list ascending when Update adds pages out of turn;
    // FormatChecksum prints front() as the first unreadable page.
    const auto at = std::lower_bound(pages.begin(), pages.end(), page);
    if (add) {
        pages.insert(at, page);
    } else if (at != pages.end() && *at == page) {
        pages.erase(at);
    }
}

// Adds a page's share to the ECC scan, or takes it away.
void CountInScan(EccScan& scan, uint32_t page, const PageCheck& check, bool add) {
    const auto step = [add](uint64_t& count) { count = add ? count + 1 : count - 1; };
    if (check.erased) {
        step(scan.erasedPages);
        return;
    }
    auto& problems = scan.problems;
    const auto byPage = [](const EccProblem& p, uint32_t value) { return p.page < value; };
    auto at = std::lower_bound(problems.begin(), problems.end(), page, byPage);
    if (!add) {
        auto last = at;
        while (last != problems.end() && last->page == page) {
            ++last;
        }
        at = problems.erase(at, last);
    }
    for (uint32_t k = 0; k < nand::kChunksPerSector; ++k) {
        switch (check.chunks[k].state) {
        case ChunkState::Clean:
            step(scan.cleanChunks);
            continue;
        case ChunkState::Corrected:
            step(scan.correctedChunks);
            break;
        case ChunkState::CodeError:
            step(scan.codeErrorChunks);
            break;
        case ChunkState::Uncorrectable:
            step(scan.uncorrectableChunks);
            break;
        }
        if (add) {
            at = problems.insert(at, {page, k, check.chunks[k]}) + 1;
        }
    }
}

bool IsOsSlot(const FlashRegion& region) {
    return region.item == FlashItem::OsSlot1st || region.item == FlashItem::OsSlot2nd;
}

// Calls `dropped` for each page of walk `from` that walk `to` lacks and `added`
// for each page of `to` that `from` lacks, a block at a time: a walk is
// ascending and holds each of its blocks' pages as one unbroken run. False,
// after some calls, when a walk is not made that way.
template <typename Dropped, typename Added>
bool WalkDifference(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to,
                    uint32_t pagesPerBlock, Dropped dropped, Added added) {
    // The end of the run that starts at `at`, or 0 when it is not one run.
    const auto runEnd = [pagesPerBlock](const std::vector<uint32_t>& pages, size_t at) {
        // A run reaches to the end of its block or of the walk. Checking its last page is enough,
        // as the walk is ascending: at 64 pages a block, a run from page 70 can hold 58 pages and
        // must then end at 127. A gap makes the last page larger, as in 64, 65, 128, where 66 is
        // expected. A real end is at least 1, so 0 is free to mean failure.
        const uint32_t first = pages[at];
        const uint32_t blockEnd = (first / pagesPerBlock + 1) * pagesPerBlock;
        const size_t end = at + std::min<size_t>(blockEnd - first, pages.size() - at);
        return pages[end - 1] == first + (end - 1 - at) ? end : 0;
    };
    const auto each = [](uint32_t low, uint32_t high, auto& call) {
        for (uint32_t page = low; page < high; ++page) {
            call(page);
        }
    };
    size_t i = 0;
    size_t j = 0;
    while (i < from.size() || j < to.size()) {
        const size_t iEnd = i < from.size() ? runEnd(from, i) : i;
        const size_t jEnd = j < to.size() ? runEnd(to, j) : j;
        if ((i < from.size() && iEnd == 0) || (j < to.size() && jEnd == 0)) {
            return false;
        }
        // An exhausted walk gets the highest block number, so the remaining blocks of the other
        // walk go through one of the two branches below.
        const uint32_t fromBlock =
            i < from.size() ? from[i] / pagesPerBlock : std::numeric_limits<uint32_t>::max();
        const uint32_t toBlock =
            j < to.size() ? to[j] / pagesPerBlock : std::numeric_limits<uint32_t>::max();
        const uint32_t fromLow = i < from.size() ? from[i] : 0;
        const uint32_t fromHigh = i < from.size() ? from[iEnd - 1] + 1 : 0;
        const uint32_t toLow = j < to.size() ? to[j] : 0;
        const uint32_t toHigh = j < to.size() ? to[jEnd - 1] + 1 : 0;
        // A block found in one walk alone is handed over whole. For walks over blocks 3, 4, 5 and
        // 3, 5, 6, block 4 is dropped and block 6 added, while 3 and 5 cause no calls: the pattern
        // left when block 4 turns bad and the walk takes one more block at its end.
        if (fromBlock < toBlock) {
            each(fromLow, fromHigh, dropped);
            i = iEnd;
        } else if (toBlock < fromBlock) {
            each(toLow, toHigh, added);
            j = jEnd;
        } else {
            // The same block in both, its runs apart only where a walk ends.
            const bool same = fromLow == toLow && fromHigh == toHigh;
            // Visits the span of both runs and reports pages that lie in one of them. Runs 320-339
            // and 320-383 of block 5 differ in 340-383, so 44 pages are added.
            for (uint32_t page = std::min(fromLow, toLow);
                 !same && page < std::max(fromHigh, toHigh); ++page) {
                const bool inFrom = page >= fromLow && page < fromHigh;
                const bool inTo = page >= toLow && page < toHigh;
                if (inFrom && !inTo) {
                    dropped(page);
                } else if (inTo && !inFrom) {
                    added(page);
                }
            }
            i = iEnd;
            j = jEnd;
        }
    }
    return true;
}

// Whether a walk may change with the bad mark of one of `blocks` (sorted): it
// asks the status of the blocks from the region's start to its limit.
bool WalkReaches(const RegionWalk& walk, const FlashRegion& region,
                 std::span<const uint32_t> blocks, uint32_t bytesPerPage, uint32_t pagesPerBlock) {
    const uint32_t first = RegionStartPage(region, bytesPerPage) / pagesPerBlock;
    // Rounded up, so a limit inside a block still counts that block: limit page 130 at 64 pages a
    // block gives end 3, which covers block 2.
    const uint32_t end = (walk.limitPage + pagesPerBlock - 1) / pagesPerBlock;
    const auto at = std::lower_bound(blocks.begin(), blocks.end(), first);
    return at != blocks.end() && *at < end;
}

} // namespace

SlotRecordReport InspectSlotRecord(MountedImage& image) {
    return InspectSlotRecordIn(image, FindRecordBlock(FlashItem::SlotRecord));
}

std::optional<uint32_t> ProgrammedImageStart(const RegionWalk& walk, uint32_t bytesPerPage) {
    if (walk.pages.empty()) {
        return std::nullopt;
    }
    std::vector<uint8_t> page(bytesPerPage);
    if (!ReadPage(walk.pages.front(), page.data())) {
        return std::nullopt;
    }
    const std::optional<uint32_t> recordAt = OsHeaderRecordOffset(page);
    if (!recordAt) {
        return std::nullopt;
    }
    // The record's first bytes as the boot configuration step reads them; they
    // may straddle two pages of the region.
    std::vector<uint8_t> record;
    uint64_t loaded = 0;
    for (uint64_t at = *recordAt; record.size() < kOsImageStartInRecordAt + 4; ++at) {
        const uint64_t index = at / bytesPerPage;
        if (index >= walk.pages.size()) {
            break;
        }
        if (index != loaded && !ReadPage(walk.pages[index], page.data())) {
            return std::nullopt;
        }
        loaded = index;
        record.push_back(page[at % bytesPerPage]);
    }
    return OsImageStartInRecord(record);
}

InfoReport InspectImage(MountedImage& image, ScanRange range) {
    return Inspection(image, range).Report();
}

Inspection::Inspection(MountedImage& image, ScanRange range)
    : image_(image), facts_(image.Pages()), buffer_(image.BytesPerPage(), 0xFF) {
    erasedSum_ = PageSum(buffer_.data(), image.BytesPerPage());
    for (uint32_t block = 0; block < image.Blocks(); ++block) {
        report_.blockStatus.push_back(ReadBlockStatus(block));
    }
    report_.bootConfig = InspectBootConfig(image);
    report_.slotRecord =
        InspectSlotRecordIn(image, FindRecordBlock(FlashItem::SlotRecord, report_.blockStatus));
    const OsSlot slots[] = {OsSlot::First, OsSlot::Second};
    for (size_t i = 0; i < std::size(slots); ++i) {
        report_.checksums[i].slot = slots[i];
        InspectChecksumRecord(image, report_.checksums[i], report_.blockStatus);
        sumWalks_.push_back(WalkRegion(OsSlotImage(slots[i]), report_.blockStatus));
        SumSlot(i);
    }
    for (const FlashRegion& region : FlashMap()) {
        if (region.placement != FlashPlacement::Fixed || region.item == FlashItem::BootPage ||
            region.item == FlashItem::BootConfig) {
            continue;
        }
        RegionReport report;
        report.region = &region;
        report.walk = WalkRegion(region, report_.blockStatus);
        CountRegion(report);
        report_.regions.push_back(std::move(report));
    }
    EccScan& scan = report_.ecc;
    scan.endBlock = range == ScanRange::WholeChip
                        ? image.Blocks()
                        : std::min(image.Blocks(), kReservedAreaBytes / kNandBlockSize);
    for (uint32_t page = 0; page < scan.endBlock * image.PagesPerBlock(); ++page) {
        CountInScan(scan, page, Checked(page).check, true);
    }
    DecideNextSlot();
}

void Inspection::DecideNextSlot() {
    SlotRecordReport& record = report_.slotRecord;
    if (record.readable && record.magicValid && record.slot) {
        record.nextUpgradeSlot = *record.slot == OsSlot::First ? OsSlot::Second : OsSlot::First;
        return;
    }
    std::optional<uint32_t> starts[2];
    for (const RegionReport& region : report_.regions) {
        for (size_t i = 0; i < std::size(starts); ++i) {
            if (region.region == &OsSlotImage(report_.checksums[i].slot)) {
                starts[i] = region.imageStart;
            }
        }
    }
    const BootConfigReport& boot = report_.bootConfig;
    record.nextUpgradeSlot = NextSlotWithoutRecord(
        report_.checksums[0].Matches(), report_.checksums[1].Matches(),
        boot.readable ? SlotStartedAt(boot.fields.launchAddress, starts[0], starts[1])
                      : std::nullopt);
}

const Inspection::PageFacts& Inspection::Checked(uint32_t page) {
    PageFacts& facts = facts_[page];
    if (!facts.checked) {
        facts.check = nand::CheckRawPage(image_.RawPage(page));
        facts.checked = true;
    }
    return facts;
}

const Inspection::PageFacts& Inspection::Read(uint32_t page) {
    PageFacts& facts = facts_[page];
    if (facts.read) {
        return facts;
    }
    // An erased page reads as 0xFF through the driver; no need to ask it.
    if (Checked(page).check.erased) {
        facts.readable = true;
        facts.sum = erasedSum_;
    } else {
        // buffer_ is shared between calls: without the fill, bytes that a failed read leaves
        // untouched would be summed from the page read before.
        std::fill(buffer_.begin(), buffer_.end(), uint8_t{0xFF});
        facts.readable = ReadPage(page, buffer_.data());
        facts.sum = PageSum(buffer_.data(), image_.BytesPerPage());
    }
    facts.read = true;
    return facts;
}

// Starts from zero, so it serves both the first count and the fallback when WalkDifference gives
// up after some calls have already changed the totals.
void Inspection::SumSlot(size_t index) {
    ChecksumReport& report = report_.checksums[index];
    report.computed = 0;
    report.pagesSummed = 0;
    report.unreadablePages.clear();
    for (uint32_t page : sumWalks_[index].pages) {
        ++report.pagesSummed;
        // Most pages were read before and read well: their sum is all they add.
        const PageFacts& known = facts_[page];
        if (known.read && known.readable) {
            report.computed += known.sum;
            continue;
        }
        const PageFacts& facts = Read(page);
        CountInSum(report, page, facts.sum, facts.readable, true);
    }
}

void Inspection::CountRegion(RegionReport& region) {
    region.programmedPages = 0;
    for (uint32_t page : region.walk.pages) {
        const PageFacts& known = facts_[page];
        // Counts pages that are not erased, so a page with no more than spare marks set does not
        // count as programmed.
        region.programmedPages += (known.checked ? known : Checked(page)).check.erased ? 0 : 1;
    }
    if (IsOsSlot(*region.region)) {
        region.imageStart = ProgrammedImageStart(region.walk, image_.BytesPerPage());
    }
}

// Update clears the facts of changed pages, so their old values live in `before`, at the index the
// page has in the sorted `changed`. A page that did not change still has valid facts in facts_.
const Inspection::PageFacts& Inspection::FactsBefore(uint32_t page,
                                                     const std::vector<uint32_t>& changed,
                                                     const std::vector<PageFacts>& before) const {
    const auto at = std::lower_bound(changed.begin(), changed.end(), page);
    return at != changed.end() && *at == page ? before[static_cast<size_t>(at - changed.begin())]
                                              : facts_[page];
}

void Inspection::Update(std::span<const uint32_t> pages) {
    std::vector<uint32_t> changed;
    for (uint32_t page : pages) {
        if (page < facts_.size()) {
            changed.push_back(page);
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.empty()) {
        return;
    }
    const uint32_t pagesPerBlock = image_.PagesPerBlock();
    const uint32_t bytesPerPage = image_.BytesPerPage();

    // What each page contributed so far; its checks are redone when asked for.
    std::vector<PageFacts> before;
    for (uint32_t page : changed) {
        before.push_back(facts_[page]);
        facts_[page] = PageFacts{};
    }

    // A block's status comes from its own pages.
    std::vector<uint32_t> changedBlocks; // whose page changed
    std::vector<uint32_t> badChanged;    // whose bad mark came or went: the walks skip them
    for (uint32_t page : changed) {
        const uint32_t block = page / pagesPerBlock;
        if (!changedBlocks.empty() && changedBlocks.back() == block) {
            continue;
        }
        changedBlocks.push_back(block);
        const uint32_t status = ReadBlockStatus(block);
        if (((status ^ report_.blockStatus[block]) & BLOCK_STATUS_BAD) != 0) {
            badChanged.push_back(block);
        }
        report_.blockStatus[block] = status;
    }
    const auto touches = [&](std::pair<uint32_t, uint32_t> range) {
        const auto at = std::lower_bound(changedBlocks.begin(), changedBlocks.end(), range.first);
        return at != changedBlocks.end() && *at < range.second;
    };

    if (changed.front() == 0) {
        report_.bootConfig = InspectBootConfig(image_);
    }
    if (touches(RecordBlockRange(FlashItem::SlotRecord))) {
        report_.slotRecord = InspectSlotRecordIn(
            image_, FindRecordBlock(FlashItem::SlotRecord, report_.blockStatus));
    }
    for (size_t i = 0; i < sumWalks_.size(); ++i) {
        ChecksumReport& report = report_.checksums[i];
        if (touches(RecordBlockRange(OsSlotChecksum(report.slot).item))) {
            InspectChecksumRecord(image_, report, report_.blockStatus);
        }
        const FlashRegion& region = OsSlotImage(report.slot);
        std::vector<uint32_t> oldWalk;
        const bool moved =
            WalkReaches(sumWalks_[i], region, badChanged, bytesPerPage, pagesPerBlock);
        if (moved) {
            // The pages the walk lost take their share away (as it was counted),
            // those it gained add theirs.
            oldWalk = std::move(sumWalks_[i].pages);
            sumWalks_[i] = WalkRegion(region, report_.blockStatus);
            const auto dropped = [&](uint32_t page) {
                const PageFacts& was = FactsBefore(page, changed, before);
                CountInSum(report, page, was.sum, was.readable, false);
            };
            const auto added = [&](uint32_t page) {
                const PageFacts& now = Read(page);
                CountInSum(report, page, now.sum, now.readable, true);
            };
            if (!WalkDifference(oldWalk, sumWalks_[i].pages, pagesPerBlock, dropped, added)) {
                SumSlot(i);
                continue;
            }
            report.pagesSummed = static_cast<uint32_t>(sumWalks_[i].pages.size());
        }
        const auto& walk = sumWalks_[i].pages;
        for (size_t j = 0; j < changed.size(); ++j) {
            if (std::binary_search(walk.begin(), walk.end(), changed[j]) &&
                (!moved || std::binary_search(oldWalk.begin(), oldWalk.end(), changed[j]))) {
                CountInSum(report, changed[j], before[j].sum, before[j].readable, false);
                const PageFacts& now = Read(changed[j]);
                CountInSum(report, changed[j], now.sum, now.readable, true);
            }
        }
    }
    for (RegionReport& region : report_.regions) {
        std::vector<uint32_t> oldWalk;
        const bool moved =
            WalkReaches(region.walk, *region.region, badChanged, bytesPerPage, pagesPerBlock);
        if (moved) {
            oldWalk = std::move(region.walk.pages);
            region.walk = WalkRegion(*region.region, report_.blockStatus);
            const auto dropped = [&](uint32_t page) {
                region.programmedPages -= FactsBefore(page, changed, before).check.erased ? 0 : 1;
            };
            const auto added = [&](uint32_t page) {
                region.programmedPages += Checked(page).check.erased ? 0 : 1;
            };
            if (!WalkDifference(oldWalk, region.walk.pages, pagesPerBlock, dropped, added)) {
                CountRegion(region);
                continue;
            }
        }
        const auto& walk = region.walk.pages;
        bool reached = moved;
        for (size_t j = 0; j < changed.size(); ++j) {
            if (std::binary_search(walk.begin(), walk.end(), changed[j]) &&
                (!moved || std::binary_search(oldWalk.begin(), oldWalk.end(), changed[j]))) {
                reached = true;
                region.programmedPages -= before[j].check.erased ? 0 : 1;
                region.programmedPages += Checked(changed[j]).check.erased ? 0 : 1;
            }
        }
        if (reached && IsOsSlot(*region.region)) {
            region.imageStart = ProgrammedImageStart(region.walk, bytesPerPage);
        }
    }
    EccScan& scan = report_.ecc;
    for (size_t j = 0; j < changed.size(); ++j) {
        if (changed[j] < scan.endBlock * pagesPerBlock) {
            CountInScan(scan, changed[j], before[j].check, false);
            CountInScan(scan, changed[j], Checked(changed[j]).check, true);
        }
    }
    DecideNextSlot();
}

} // namespace nandtool
