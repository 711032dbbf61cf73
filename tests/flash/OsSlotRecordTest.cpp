#include <gtest/gtest.h>

#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "nand/PageLayout.h"
#include "platform/sim/NandFaults.h"
#include "tests/flash/FlashTestSupport.h"

namespace qxtest {
namespace {

class OsSlotRecordTest : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    }
    Bytes FirstPage(uint32_t block) { return PageData(block * kPagesPerBlock); }
    // A record page placed by hand in a validated (reserved) block.
    void PlaceRecord(uint32_t block, const Bytes& page) {
        ASSERT_EQ(ValidateBlock(block, kPagesPerBlock, kPage), 1);
        ASSERT_EQ(FMD_WriteSector(block * kPagesPerBlock, page.data(), nullptr, 1), 1);
    }
};

TEST_F(OsSlotRecordTest, FreshDeviceHasNoRecord) {
    EXPECT_EQ(ReadOsSlot(), 0);
}

TEST_F(OsSlotRecordTest, FirstRecordAndChecksum) {
    ASSERT_EQ(WriteOsSlotRecord("1st", 0x12345678), 1);
    EXPECT_EQ(FirstPage(kSlotRecordBlock), SlotRecordPage("1st"));
    EXPECT_EQ(FirstPage(kChecksum1stBlock), ChecksumRecordPage(0x12345678));
    const Bytes checksum = FirstPage(kChecksum1stBlock);
    EXPECT_EQ(Bytes(checksum.begin(), checksum.begin() + 5), (Bytes{0x78, 0x56, 0x34, 0x12, 0xFF}));
    EXPECT_TRUE(BlockErased(kChecksum2ndBlock));
    EXPECT_EQ(ReadOsSlot(), 1);
}

TEST_F(OsSlotRecordTest, SecondSlotKeepsTheFirstChecksum) {
    ASSERT_EQ(WriteOsSlotRecord("1st", 0x11111111), 1);
    const Bytes first = RawBlock(kChecksum1stBlock);
    ASSERT_EQ(WriteOsSlotRecord("2nd", 0x22222222), 1);
    // The new slot record went into the next block; the old one is erased.
    EXPECT_EQ(FirstPage(kSlotRecordBlock + 1), SlotRecordPage("2nd"));
    EXPECT_TRUE(BlockErased(kSlotRecordBlock));
    EXPECT_EQ(FirstPage(kChecksum2ndBlock), ChecksumRecordPage(0x22222222));
    EXPECT_EQ(RawBlock(kChecksum1stBlock), first);
    EXPECT_EQ(ReadOsSlot(), 0);
}

// The records alternate between the first two good blocks of their areas, and
// each switch keeps the same page and the same reserved mark.
TEST_F(OsSlotRecordTest, RecordsAlternateBetweenTwoBlocks) {
    const char* const slots[] = {"1st", "2nd", "1st", "2nd"};
    const uint32_t blocks[] = {256, 257, 256, 257};
    for (size_t i = 0; i < std::size(slots); ++i) {
        SCOPED_TRACE(slots[i]);
        ASSERT_EQ(WriteOsSlotRecord(slots[i], static_cast<uint32_t>(i)), 1);
        EXPECT_EQ(FirstPage(blocks[i]), SlotRecordPage(slots[i]));
        EXPECT_EQ(FMD_GetBlockStatus(blocks[i]), BLOCK_STATUS_RESERVED);
        EXPECT_TRUE(BlockErased(blocks[i] == 256 ? 257 : 256));
        EXPECT_EQ(ReadOsSlotRecord(), OsSlotFromName(slots[i]));
    }
}

// A cut at any flash operation of a record switch leaves a valid slot record:
// the old one until the new one has taken effect, then the new one.
TEST_F(OsSlotRecordTest, NoCutLeavesTheDeviceWithoutASlotRecord) {
    struct Start {
        const char* name;
        uint32_t recordBlock; // where the current record "1st" lies
    };
    const Start starts[] = {{"RecordInTheFirstBlock", 256}, {"RecordInALaterBlock", 259}};
    for (const Start& start : starts) {
        uint64_t operations = 0;
        for (uint64_t cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(start.name) + " cut " + std::to_string(cut));
            InstallChip({});
            ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
            PlaceRecord(start.recordBlock, SlotRecordPage("1st"));
            platform::sim::NandFaults faults;
            faults.powerCutAfter = cut;
            Chip().SetFaults(faults);
            Chip().ResetCounters();
            const int32_t result = WriteOsSlotRecord("2nd", 0x2222);
            Chip().SetFaults({});
            ASSERT_NE(ReadOsSlotRecord(), std::nullopt);
            if (powerCuts == 0) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(ReadOsSlotRecord(), OsSlot::Second);
                operations = cut;
                break;
            }
            powerCuts = 0;
        }
        EXPECT_GT(operations, 2 * 131u) << "both records were switched";
    }
}

// Failing erases and programs in the record area never cost the old record
// before a new one is in place; when none can be placed the old one stays.
TEST_F(OsSlotRecordTest, FaultsInTheRecordAreaKeepAValidRecord) {
    struct Case {
        const char* name;
        std::set<uint32_t> eraseFails;
        std::set<uint32_t> programFails; // sectors
        int32_t result;
        OsSlot named;
    };
    std::set<uint32_t> allButTheOld;
    for (uint32_t b = 257; b < 264; ++b) {
        allButTheOld.insert(b);
    }
    const Case cases[] = {
        {"OldBlockCannotBeErased", {256}, {}, 1, OsSlot::Second},
        {"NextBlockFails", {257}, {}, 1, OsSlot::Second},
        {"RecordPageDoesNotProgram", {}, {257 * kPagesPerBlock}, 1, OsSlot::Second},
        {"NoOtherGoodBlock", allButTheOld, {}, 0, OsSlot::First},
        {"EveryBlockFails",
         [] {
             std::set<uint32_t> all;
             for (uint32_t b = 256; b < 264; ++b) {
                 all.insert(b);
             }
             return all;
         }(),
         {},
         0,
         OsSlot::First},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        ASSERT_EQ(WriteOsSlotRecord("1st", 1), 1);
        ASSERT_EQ(FirstPage(kSlotRecordBlock), SlotRecordPage("1st"));
        platform::sim::NandFaults faults;
        faults.eraseFails = c.eraseFails;
        faults.programFails = c.programFails;
        Chip().SetFaults(faults);
        EXPECT_EQ(WriteOsSlotRecord("2nd", 2), c.result);
        Chip().SetFaults({});
        EXPECT_EQ(ReadOsSlotRecord(), c.named);
    }
}

// A record page whose bytes come back but whose read fails every time (two
// bits of one chunk's stored code that read wrong: the block test, which
// compares the bytes, passes the block) is no record to any reader: writing it
// fails instead of reporting a record nobody can read, and the retry puts the
// record into the next block.
TEST_F(OsSlotRecordTest, ARecordPageThatDoesNotReadIsAFailureAndTheRetryMovesOn) {
    platform::sim::NandFaults faults;
    for (const uint32_t codeByte : {0u, 1u}) {
        platform::sim::ReadFlip flip;
        flip.page = kSlotRecordBlock * kPagesPerBlock;
        flip.chunk = platform::sim::kSpareFlipChunk;
        flip.byte = nand::CodeRegion(0).offset + codeByte;
        flip.bit = 0;
        faults.readFlips.push_back(flip);
    }
    Chip().SetFaults(faults);
    EXPECT_EQ(WriteOsSlotRecord("2nd", 7), 0);
    EXPECT_EQ(ReadOsSlotRecord(), std::nullopt);
    ASSERT_EQ(WriteOsSlotRecord("2nd", 7), 1);
    EXPECT_EQ(ReadOsSlotRecord(), OsSlot::Second);
    EXPECT_EQ(FirstPage(kSlotRecordBlock + 1), SlotRecordPage("2nd"));
}

TEST_F(OsSlotRecordTest, RecordReadings) {
    struct Case {
        const char* name;
        Bytes page;
        int32_t result;
    };
    Bytes wrongMagic = SlotRecordPage("1st");
    wrongMagic[7] = 'm';
    Bytes noSpace = SlotRecordPage("2nd");
    noSpace[8] = 'x'; // not examined
    const Case cases[] = {
        {"Names1st", SlotRecordPage("1st"), 1},
        {"Names2nd", SlotRecordPage("2nd"), 0},
        // A name that is no slot's is a garbled record, not "1st".
        {"NamesSomethingElse", SlotRecordPage("xyz"), 0},
        {"WrongMagic", wrongMagic, 0},
        {"ByteEightIgnored", noSpace, 0},
        {"ChecksumPageInstead", ChecksumRecordPage(0x12345678), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceRecord(kSlotRecordBlock, c.page);
        EXPECT_EQ(ReadOsSlot(), c.result);
    }
}

TEST_F(OsSlotRecordTest, ReadingNeedsExactlyTheReservedStatus) {
    PlaceRecord(kSlotRecordBlock, SlotRecordPage("1st"));
    ASSERT_EQ(FMD_SetBlockStatus(kSlotRecordBlock, BLOCK_STATUS_READONLY), 1); // now 0x0C
    EXPECT_EQ(ReadOsSlot(), 0);
}

TEST_F(OsSlotRecordTest, BadFirstBlockMovesTheRecord) {
    platform::sim::NandFaults faults;
    faults.eraseFails = {kSlotRecordBlock};
    Chip().SetFaults(faults);
    ASSERT_EQ(WriteOsSlotRecord("1st", 5), 1);
    EXPECT_EQ(FMD_GetBlockStatus(kSlotRecordBlock), BLOCK_STATUS_BAD);
    EXPECT_EQ(FirstPage(kSlotRecordBlock + 1), SlotRecordPage("1st"));
    EXPECT_EQ(ReadOsSlot(), 1);
}

TEST_F(OsSlotRecordTest, RecordsStayInsideTheirAreas) {
    // Every block of an area bad: the search stops before the next record or
    // the OS slot, which keep their content.
    struct Case {
        const char* name;
        std::set<uint32_t> bad;
        const char* slot;
        uint32_t nextBlock; // first block past the area
    };
    std::set<uint32_t> recordArea, checksum2ndArea;
    for (uint32_t b = 256; b < 264; ++b) {
        recordArea.insert(b);
    }
    for (uint32_t b = 272; b < 288; ++b) {
        checksum2ndArea.insert(b);
    }
    // "2nd": its checksum record goes to block 272, so block 264 right after the
    // slot record area must stay as it was.
    const Case cases[] = {{"SlotRecordArea", recordArea, "2nd", kChecksum1stBlock},
                          {"Checksum2ndArea", checksum2ndArea, "2nd", 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults faults;
        faults.badBlocks = c.bad;
        InstallChip(faults);
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        WritePages(c.nextBlock * kPagesPerBlock, PatternBytes(kPage, 30));
        const Bytes before = RawBlock(c.nextBlock);
        EXPECT_EQ(WriteOsSlotRecord(c.slot, 7), 0);
        EXPECT_EQ(RawBlock(c.nextBlock), before);
    }
}

TEST_F(OsSlotRecordTest, UnknownSlotNameWritesNothing) {
    Chip().ResetCounters();
    EXPECT_EQ(WriteOsSlotRecord("3rd", 1), 0);
    EXPECT_EQ(WriteOsSlotRecord(nullptr, 1), 0);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
}

TEST_F(OsSlotRecordTest, RecordThatDoesNotProgramFails) {
    // The checksum record goes first (a tested block and its page); the power
    // goes right after block 256 has been tested (three erases, the two
    // patterns): the record page with its reserved mark never programs.
    constexpr uint64_t kValidationChanges = 3 + 2 * kPagesPerBlock;
    platform::sim::NandFaults faults;
    faults.powerCutAfter = kValidationChanges + 1 + kValidationChanges;
    Chip().SetFaults(faults);
    EXPECT_EQ(WriteOsSlotRecord("1st", 9), 0);
    EXPECT_EQ(powerCuts, 1);
    EXPECT_EQ(FirstPage(kSlotRecordBlock), Bytes(kPage, 0xFF));
    EXPECT_EQ(ReadOsSlot(), 0);
}

} // namespace
} // namespace qxtest
