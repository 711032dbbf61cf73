// The OS slot record (which slot holds the newest OS image) and the checksum
// record of each slot, one page each in the first block of their areas that
// carries the reserved mark.
#pragma once

#include <cstdint>
#include <optional>

#include "flash/FlashMap.h"
#include "flash/RegionWalker.h"

// The slot record page: the magic, a space and the slot's name ("1st" or
// "2nd"); every other byte 0xFF. Its first kSlotRecordCompared bytes are
// checked when it is read back.
constexpr char kSlotRecordMagic[] = "QuorbexM";
constexpr uint32_t kSlotRecordMagicSize = 8;
constexpr uint32_t kSlotNameAt = 9;
constexpr uint32_t kSlotRecordCompared = 12;
// The checksum record page: the slot's checksum (u32) first, every other byte
// 0xFF; the checksum and the first 0xFF are checked when it is read back.
constexpr uint32_t kChecksumRecordCompared = 5;

// Fill a page that is all 0xFF with the record.
void PutSlotRecord(uint8_t* page, OsSlot slot);
void PutChecksumRecord(uint8_t* page, uint32_t checksum);
// Whether the page starts with the slot record's magic.
bool SlotRecordMagicValid(const uint8_t* page);

// The sum of the 32-bit little-endian words of a page. An OS image's checksum
// is this sum over every page of its region, as programmed.
uint32_t PageSum(const uint8_t* page, uint32_t bytesPerPage);

// The slot a valid slot record names; none when there is no valid record. A
// record is valid when a read of it corrects and shows the magic and the name
// "1st" or "2nd"; a page that does not is read again, and one that stays so
// counts as no record (any other name is no slot's).
std::optional<OsSlot> ReadOsSlotRecord();

// 1 when a valid slot record names "1st" (the next image goes to "2nd"); 0
// when it names "2nd" or there is no valid record.
[[nodiscard]] int32_t ReadOsSlot();

// The slot the next OS image goes to: the one the record does not name. With no
// valid record, the slot that does not hold an intact image (content matching
// its checksum record) when exactly one does; when both do, the one whose image
// block 0 does not start (their start addresses differ); else "1st".
OsSlot NextOsSlot();
// The rule without a valid record, from what the flash shows (for the tools
// that read a flash image the same way): `blockZeroStarts` is SlotStartedAt's.
OsSlot NextSlotWithoutRecord(bool firstIntact, bool secondIntact,
                             std::optional<OsSlot> blockZeroStarts);
// The slot whose image block 0's launch address starts, when the two images'
// start addresses tell them apart.
std::optional<OsSlot> SlotStartedAt(uint32_t launchAddress, std::optional<uint32_t> firstStart,
                                    std::optional<uint32_t> secondStart);

// A record's switch, prepared: the block the new record goes into, and the
// one the reading finds now (erased once the new one is in place).
struct RecordSwitch {
    BlockRange range;
    std::optional<uint32_t> old;
    uint32_t block = 0;
    bool inPlace = false; // block is the old one: erased just before it is programmed
};

// The slot record's switch to `slot` in two steps, so that the boot
// configuration can change between them and block 0 and the record page
// follow each other within a few flash operations. Prepare writes the slot's
// checksum record and tests and erases the block the new slot record goes
// into, while the previous record stays valid; Commit programs the new record
// (one program, after one erase when the record has to be rewritten in its own
// block) and erases the previous one. A failed Commit leaves the previous
// record unless it was rewritten in place.
class SlotRecordSwitch {
public:
    static std::optional<SlotRecordSwitch> Prepare(OsSlot slot, uint32_t checksum);
    [[nodiscard]] bool Commit() const;

private:
    SlotRecordSwitch(const FlashGeometry& geometry, const RecordSwitch& change, OsSlot slot)
        : geometry_(geometry), change_(change), slot_(slot) {}

    FlashGeometry geometry_;
    RecordSwitch change_;
    OsSlot slot_;
};

// Writes the checksum record of `slot` ("1st" or "2nd") and then the slot record
// naming it, each verified by reading it back. Each record is switched without a
// moment where none is valid: the new one goes into another good block of its
// area before the old one is erased. 1 when both were written, else 0 (a failure
// leaves the previous slot record in place).
[[nodiscard]] int32_t WriteOsSlotRecord(const char* slot, uint32_t checksum);
