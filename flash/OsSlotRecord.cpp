#include "flash/OsSlotRecord.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "flash/BootConfig.h"
#include "flash/FlashDevice.h"
#include "flash/FlashMap.h"
#include "flash/OsImageHeader.h"
#include "flash/RegionProgrammer.h"
#include "flash/RegionWalker.h"
#include "nand/Fmd.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"

namespace {

using PageBuffer = std::array<uint8_t, kMaxFlashPageBytes>;

BlockRange RecordBlocks(const FlashGeometry& geometry, FlashItem item) {
    return RecordBlockRange(item, geometry.BytesPerBlock(), geometry.blocks);
}

// The block the reading finds.
std::optional<uint32_t> FoundRecordBlock(BlockRange range) {
    return FirstReservedBlock(range, ReadBlockStatus);
}

// Takes a block whose record did not come out right out of the reading's way:
// marked bad, or at least erased (which clears its reserved mark).
bool Discard(uint32_t block) {
    static_cast<void>(FMD_SetBlockStatus(block, BLOCK_STATUS_BAD)); // the status read decides
    if ((ReadBlockStatus(block) & BLOCK_STATUS_BAD) != 0) {
        return true;
    }
    return FMD_EraseBlock(block) && ReadBlockStatus(block) != BLOCK_STATUS_RESERVED;
}

// Puts the record page into a freshly tested block: data and reserved mark with
// one program, so that the block never shows the mark without the record.
// Checked by reading the first `compared` bytes and the status back.
bool PlaceRecord(const FlashGeometry& geometry, uint32_t block, const PageBuffer& page,
                 uint32_t compared) {
    const uint32_t sector = block * geometry.pagesPerBlock;
    SectorInfo spare;
    spare.oemReserved = static_cast<uint8_t>(0xFF & ~OEM_BLOCK_RESERVED);
    static_cast<void>(FMD_WriteSector(sector, page.data(), &spare, 1)); // read back below
    PageBuffer readBack;
    readBack.fill(0);
    // A page the readers cannot read is no record, whatever bytes it gives.
    const bool readable = ReadSectorSettled(sector, readBack.data()) != SectorRead::Failed;
    return readable && std::memcmp(page.data(), readBack.data(), compared) == 0 &&
           ReadBlockStatus(block) == BLOCK_STATUS_RESERVED;
}

// Where the new record of a range goes: a good block other than the one the
// reading finds now (`old`), tested and erased without a mark, so that the
// reading does not see it before it holds the record. A new record in a lower
// block takes effect as soon as it is programmed, one in a higher block when
// the old one is erased. A block that reads as reserved and can be neither
// erased nor marked hides every block above it from the reading: when no block
// below it is left, the old record's own block is rewritten in place (the
// reading finds the stuck block between that erase and that program), so that
// one such block does not stop every later upgrade while good blocks remain.
std::optional<RecordSwitch> PrepareSwitch(const FlashGeometry& geometry, BlockRange range,
                                          std::optional<uint32_t> old, uint32_t from) {
    bool hidden = false;
    for (uint32_t block = from; block < range.end && !hidden; ++block) {
        if (block == old) {
            continue;
        }
        switch (ValidateAndMarkBlock(block, geometry.pagesPerBlock, geometry.bytesPerPage,
                                     PassMark::None)) {
        case BlockValidation::Usable:
            return RecordSwitch{range, old, block, false};
        case BlockValidation::MarkedBad:
            break;
        case BlockValidation::Unmarked:
            // Harmless unless the reading would still take it for a record.
            if (ReadBlockStatus(block) == BLOCK_STATUS_RESERVED && !Discard(block)) {
                platform::DebugPrintf(u"Record block %u can be neither erased nor marked: the "
                                      u"record stays below it\r\n",
                                      block);
                hidden = true;
            }
            break;
        }
    }
    if (hidden && old) {
        return RecordSwitch{range, old, *old, true};
    }
    return std::nullopt;
}

// Programs the record into the prepared block (after erasing it, when it is the
// old record's own), then erases the old one. True when the reading finds the
// new record. On a failure the new block is taken out of the reading's way.
bool CommitSwitch(const FlashGeometry& geometry, const RecordSwitch& change, const PageBuffer& page,
                  uint32_t compared) {
    if (change.inPlace && !(FMD_EraseBlock(change.block) && ReadBlockStatus(change.block) == 0)) {
        return false;
    }
    if (!PlaceRecord(geometry, change.block, page, compared)) {
        Discard(change.block);
        return false;
    }
    const std::optional<uint32_t> old = change.inPlace ? std::nullopt : change.old;
    if (old && !(FMD_EraseBlock(*old) && ReadBlockStatus(*old) == 0)) {
        // Best effort: whether the search finds the new record is checked next.
        static_cast<void>(FMD_SetBlockStatus(*old, BLOCK_STATUS_BAD));
    }
    return FoundRecordBlock(change.range) == change.block;
}

// Switches the record of `item` to `page`, trying block after block of its
// area until one takes it. When no new record can be placed, the old one
// stays and the result is false.
bool SwitchRecord(const FlashGeometry& geometry, FlashItem item, const PageBuffer& page,
                  uint32_t compared) {
    const BlockRange range = RecordBlocks(geometry, item);
    const std::optional<uint32_t> old = FoundRecordBlock(range);
    for (uint32_t from = range.first; from < range.end;) {
        const std::optional<RecordSwitch> change = PrepareSwitch(geometry, range, old, from);
        if (!change) {
            return false;
        }
        if (CommitSwitch(geometry, *change, page, compared)) {
            return true;
        }
        if (change->inPlace || FoundRecordBlock(range) != old) {
            return false; // the old record is gone or hidden: no more tries
        }
        from = change->block + 1;
    }
    return false;
}

// Reads page `sector` until a read is correctable and `sound(page)` holds: a
// record that does not make sense is read again as an unreadable page is.
// False when none of kPageReadTries reads is.
template <typename Sound> bool ReadSoundPage(uint32_t sector, PageBuffer& page, Sound&& sound) {
    for (int read = 0; read < kPageReadTries; ++read) {
        page.fill(0xFF);
        if (ReadSectorChecked(sector, page.data()) != SectorRead::Failed && sound(page)) {
            return true;
        }
    }
    return false;
}

// The slot a slot record page names: none unless it has the magic and the name
// of a slot (a garbled name is no slot's).
std::optional<OsSlot> SlotNamedIn(const PageBuffer& page) {
    if (!SlotRecordMagicValid(page.data())) {
        return std::nullopt;
    }
    char name[4] = {};
    std::memcpy(name, page.data() + kSlotNameAt, 3);
    return OsSlotFromName(name);
}

// Whether a checksum record page is one: a checksum that is not erased, and
// erased bytes after it.
bool ChecksumRecordSound(const PageBuffer& page, uint32_t bytesPerPage) {
    const auto erased = [](uint8_t b) { return b == 0xFF; };
    return std::all_of(page.begin() + 4, page.begin() + bytesPerPage, erased) &&
           !std::all_of(page.begin(), page.begin() + 4, erased);
}

// The checksum its record keeps for `slot`, when there is such a record.
std::optional<uint32_t> RecordedChecksum(const FlashGeometry& geometry, OsSlot slot) {
    const std::optional<uint32_t> block =
        FoundRecordBlock(RecordBlocks(geometry, OsSlotChecksum(slot).item));
    if (!block) {
        return std::nullopt;
    }
    PageBuffer page;
    if (!ReadSoundPage(*block * geometry.pagesPerBlock, page, [&](const PageBuffer& p) {
            return ChecksumRecordSound(p, geometry.bytesPerPage);
        })) {
        return std::nullopt;
    }
    return platform::ReadLe32(page.data());
}

// The sum of the slot's pages as programming laid them down (blocks marked bad
// skipped, at most a slot's pages, never past its limit); none when a page
// cannot be read.
std::optional<uint32_t> SlotSum(const FlashGeometry& geometry, OsSlot slot) {
    const FlashRegion& region = OsSlotImage(slot);
    const uint32_t pages = RegionPageCount(region, geometry.bytesPerPage);
    RegionWalker walk(RegionPageSpan(region, geometry), geometry.pagesPerBlock);
    PageBuffer page;
    uint32_t sum = 0;
    while (walk.Walked() < pages) {
        const std::optional<uint32_t> current = walk.Next(ReaderUseOf);
        if (!current) {
            break;
        }
        if (!ReadSoundPage(*current, page, [](const PageBuffer&) { return true; })) {
            return std::nullopt;
        }
        sum += PageSum(page.data(), geometry.bytesPerPage);
    }
    return sum;
}

bool SlotIntact(const FlashGeometry& geometry, OsSlot slot) {
    const std::optional<uint32_t> recorded = RecordedChecksum(geometry, slot);
    return recorded && SlotSum(geometry, slot) == recorded;
}

// The start address in the header of the image programmed in `slot`, read
// as the boot configuration step reads it from the image file; none when a
// page cannot be read or the header holds no record.
std::optional<uint32_t> SlotImageStart(const FlashGeometry& geometry, OsSlot slot) {
    RegionWalker walk(RegionPageSpan(OsSlotImage(slot), geometry), geometry.pagesPerBlock);
    PageBuffer page;
    std::optional<uint32_t> recordAt;
    std::vector<uint8_t> record;
    for (uint64_t pageStart = 0;; pageStart += geometry.bytesPerPage) {
        const std::optional<uint32_t> current = walk.Next(ReaderUseOf);
        if (!current || !ReadSoundPage(*current, page, [](const PageBuffer&) { return true; })) {
            return std::nullopt;
        }
        const std::span<const uint8_t> bytes(page.data(), geometry.bytesPerPage);
        if (!recordAt) {
            recordAt = OsHeaderRecordOffset(bytes);
            if (!recordAt) {
                return std::nullopt;
            }
        }
        // The record's first bytes may straddle two pages.
        for (uint64_t at = std::max<uint64_t>(*recordAt + record.size(), pageStart);
             at < pageStart + geometry.bytesPerPage && record.size() < kOsImageStartInRecordAt + 4;
             ++at) {
            record.push_back(bytes[at - pageStart]);
        }
        if (record.size() == kOsImageStartInRecordAt + 4) {
            return OsImageStartInRecord(record);
        }
    }
}

// With no valid record and both slots intact, an upgrade was cut after the new
// slot's checksum record and before its slot record; block 0 still starts the
// image the device ran. That slot, when the start addresses tell them apart.
std::optional<OsSlot> SlotBlockZeroStarts(const FlashGeometry& geometry) {
    PageBuffer page;
    if (!ReadSoundPage(0, page, [](const PageBuffer&) { return true; })) {
        return std::nullopt;
    }
    return SlotStartedAt(ParseBootConfig(page.data()).launchAddress,
                         SlotImageStart(geometry, OsSlot::First),
                         SlotImageStart(geometry, OsSlot::Second));
}

OsSlot OtherSlot(OsSlot slot) {
    return slot == OsSlot::First ? OsSlot::Second : OsSlot::First;
}

} // namespace

void PutSlotRecord(uint8_t* page, OsSlot slot) {
    std::memcpy(page, kSlotRecordMagic, kSlotRecordMagicSize);
    page[kSlotRecordMagicSize] = ' ';
    std::memcpy(page + kSlotNameAt, OsSlotName(slot), 3);
}

void PutChecksumRecord(uint8_t* page, uint32_t checksum) {
    platform::WriteLe32(page, checksum);
}

bool SlotRecordMagicValid(const uint8_t* page) {
    return std::memcmp(page, kSlotRecordMagic, kSlotRecordMagicSize) == 0;
}

namespace {

inline uint32_t LoadAlignedWord(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, std::assume_aligned<alignof(uint32_t)>(p), sizeof word);
    return word;
}

} // namespace

uint32_t PageSum(const uint8_t* page, uint32_t bytesPerPage) {
    uint32_t sum = 0;
    uint32_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // A word-aligned page in whole words: one load each (the byte-wise form
        // is four loads and three shifts a word on the device's CPU).
        // Eight words a step.
        if (reinterpret_cast<std::uintptr_t>(page) % alignof(uint32_t) == 0) {
            for (; at + 32 <= bytesPerPage; at += 32) {
                const uint8_t* words = page + at;
                [&]<uint32_t... I>(std::integer_sequence<uint32_t, I...>) {
                    ((sum += LoadAlignedWord(words + 4 * I)), ...);
                }
                (std::make_integer_sequence<uint32_t, 8>{});
            }
        }
    }
    for (; at + 4 <= bytesPerPage; at += 4) {
        sum += platform::ReadLe32(page + at);
    }
    return sum;
}

std::optional<OsSlot> ReadOsSlotRecord() {
    const std::optional<FlashGeometry> geometry = QueryFlashGeometry();
    if (!geometry) {
        return std::nullopt;
    }
    const std::optional<uint32_t> block =
        FoundRecordBlock(RecordBlocks(*geometry, FlashItem::SlotRecord));
    if (!block) {
        return std::nullopt;
    }
    // Taking a garbled record for one would put the next image into the slot
    // the device runs: the page is read again, and one that stays unreadable
    // (or names no slot) counts as missing.
    PageBuffer page;
    if (!ReadSoundPage(*block * geometry->pagesPerBlock, page,
                       [](const PageBuffer& p) { return SlotNamedIn(p).has_value(); })) {
        platform::DebugPrintf(u"Slot record in block %u unreadable or naming no slot (%d reads): "
                              u"taken as missing\r\n",
                              *block, kPageReadTries);
        return std::nullopt;
    }
    return SlotNamedIn(page);
}

int32_t ReadOsSlot() {
    return ReadOsSlotRecord() == OsSlot::First ? 1 : 0;
}

std::optional<OsSlot> SlotStartedAt(uint32_t launchAddress, std::optional<uint32_t> firstStart,
                                    std::optional<uint32_t> secondStart) {
    if (firstStart == secondStart) {
        return std::nullopt;
    }
    if (firstStart == launchAddress) {
        return OsSlot::First;
    }
    if (secondStart == launchAddress) {
        return OsSlot::Second;
    }
    return std::nullopt;
}

OsSlot NextSlotWithoutRecord(bool firstIntact, bool secondIntact,
                             std::optional<OsSlot> blockZeroStarts) {
    if (firstIntact != secondIntact) {
        return firstIntact ? OsSlot::Second : OsSlot::First;
    }
    if (firstIntact && blockZeroStarts) {
        return OtherSlot(*blockZeroStarts);
    }
    return OsSlot::First;
}

OsSlot NextOsSlot() {
    if (const std::optional<OsSlot> named = ReadOsSlotRecord()) {
        return OtherSlot(*named);
    }
    const std::optional<FlashGeometry> geometry = QueryFlashGeometry();
    if (!geometry) {
        return OsSlot::First;
    }
    // No valid record: a slot whose image matches its checksum record may be the
    // one the device runs, so it is kept.
    const bool firstIntact = SlotIntact(*geometry, OsSlot::First);
    const bool secondIntact = SlotIntact(*geometry, OsSlot::Second);
    std::optional<OsSlot> running;
    if (firstIntact != secondIntact) {
        platform::DebugPrintf(u"No valid slot record; slot %hs holds an intact image\r\n",
                              OsSlotName(firstIntact ? OsSlot::First : OsSlot::Second));
    } else if (firstIntact) {
        running = SlotBlockZeroStarts(*geometry);
        if (running) {
            platform::DebugPrintf(u"No valid slot record; block 0 starts the image in slot %hs\r\n",
                                  OsSlotName(*running));
        }
    }
    return NextSlotWithoutRecord(firstIntact, secondIntact, running);
}

std::optional<SlotRecordSwitch> SlotRecordSwitch::Prepare(OsSlot slot, uint32_t checksum) {
    const std::optional<FlashGeometry> geometry = QueryFlashGeometry();
    if (!geometry) {
        return std::nullopt;
    }
    // The checksum record first: the slot record is what switches slots, so it
    // is written last and a failure before it leaves the previous slot named.
    PageBuffer page;
    page.fill(0xFF);
    PutChecksumRecord(page.data(), checksum);
    if (!SwitchRecord(*geometry, OsSlotChecksum(slot).item, page, kChecksumRecordCompared)) {
        return std::nullopt;
    }
    const BlockRange range = RecordBlocks(*geometry, FlashItem::SlotRecord);
    const std::optional<RecordSwitch> change =
        PrepareSwitch(*geometry, range, FoundRecordBlock(range), range.first);
    if (!change) {
        return std::nullopt;
    }
    return SlotRecordSwitch(*geometry, *change, slot);
}

bool SlotRecordSwitch::Commit() const {
    PageBuffer page;
    page.fill(0xFF);
    PutSlotRecord(page.data(), slot_);
    return CommitSwitch(geometry_, change_, page, kSlotRecordCompared);
}

int32_t WriteOsSlotRecord(const char* slot, uint32_t checksum) {
    const std::optional<OsSlot> slotId = OsSlotFromName(slot);
    if (!slotId) {
        return 0;
    }
    const std::optional<SlotRecordSwitch> change = SlotRecordSwitch::Prepare(*slotId, checksum);
    return change && change->Commit() ? 1 : 0;
}
