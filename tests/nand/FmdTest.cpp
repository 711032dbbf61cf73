#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "platform/Clock.h"
#include "platform/Kernel.h"
#include "platform/LittleEndian.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedKernel.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;
using Kind = PortAccess::Kind;

// Four bytes of page data moved as one 32-bit access, first byte low.
uint32_t Word(const uint8_t* p) {
    return platform::ReadLe32(p);
}

// A page-sized buffer whose data starts `offset` bytes past a word boundary.
class OffsetBuffer {
public:
    // The size is rounded up to whole words after the offset is added, with one word spare. For
    // 2048 bytes at offset 3 that is 2054 / 4 + 1 = 514 words, or 2056 bytes, of which 2051 are
    // reached.
    explicit OffsetBuffer(size_t offset, size_t size = kNandPageSize)
        : storage_((size + offset + 3) / 4 + 1), offset_(offset), size_(size) {}
    // The pointer is computed at each call from the vector's current storage, so a copied buffer
    // points into its own words.
    uint8_t* data() { return reinterpret_cast<uint8_t*>(storage_.data()) + offset_; }
    std::vector<uint8_t> bytes() { return {data(), data() + size_}; }
    // Copies exactly size_ bytes, so the vector passed in must hold at least that many.
    void Fill(const std::vector<uint8_t>& bytes) { std::memcpy(data(), bytes.data(), size_); }

private:
    // Held as 32-bit words so that the start is word aligned. That makes offset 0 or 4 an aligned
    // buffer and 1 to 3 an unaligned one, which decides the access width the driver uses.
    std::vector<uint32_t> storage_;
    size_t offset_;
    size_t size_;
};

using FmdOnChip = ChipTest;

TEST_F(FmdOnChip, ErasedSectorReadsClean) {
    OffsetBuffer data(0);
    SectorInfo info;
    // Preset to a value an erased page does not hold, so the 0xFF expected below must have come
    // from the read.
    info.badBlock = 0;
    qxtest::DebugCapture capture;
    ASSERT_EQ(FMD_ReadSector(5, data.data(), &info, 1), 1);
    EXPECT_EQ(data.bytes(), std::vector<uint8_t>(kNandPageSize, 0xFF));
    EXPECT_EQ(info.reserved1, 0xFFFFFFFFu);
    EXPECT_EQ(info.oemReserved, 0xFF);
    EXPECT_EQ(info.badBlock, 0xFF);
    EXPECT_EQ(info.reserved2, 0xFFFF);
    // An erased page has 0xFF where its codes would be. No logged line means the driver takes that
    // as matching erased data instead of reporting a difference.
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FmdOnChip, WrittenSectorReadsBackWithTheSpareLayout) {
    const auto page = LcgBytes(kNandPageSize, 1);
    SectorInfo info;
    info.reserved1 = 0x12345678;
    info.oemReserved = 0xFE;
    info.reserved2 = 0xABCD;
    ASSERT_EQ(FMD_WriteSector(130, page.data(), &info, 1), 1);

    const uint8_t* raw = RawPage(130);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + kNandPageSize), page);
    // The first eight spare bytes are the SectorInfo in memory order, low byte first: 0x12345678
    // is stored as 78 56 34 12, then oemReserved, badBlock at its default 0xFF, and 0xABCD as CD
    // AB.
    const std::vector<uint8_t> spare(raw + kSpareColumn, raw + kSpareColumn + 8);
    EXPECT_EQ(spare, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xCD, 0xAB}));
    // Twelve code bytes follow the record, three for each 512-byte chunk of the page.
    EXPECT_EQ(std::vector<uint8_t>(raw + kCodeColumn, raw + kCodeColumn + 12),
              CodesOf(page.data()));
    // The rest of the 2112-byte page after the codes must stay erased: the driver programs 20
    // spare bytes and no more.
    EXPECT_EQ(std::vector<uint8_t>(raw + kCodeColumn + 12, raw + 2112),
              std::vector<uint8_t>(2112 - kCodeColumn - 12, 0xFF));

    OffsetBuffer back(0);
    SectorInfo infoBack;
    ASSERT_EQ(FMD_ReadSector(130, back.data(), &infoBack, 1), 1);
    EXPECT_EQ(back.bytes(), page);
    EXPECT_EQ(std::memcmp(&infoBack, &info, sizeof info), 0);
}

// A null record still programs the page's codes, but the eight record bytes must go out as 0xFF.
// Anything else would change what the block's status bytes say.
TEST_F(FmdOnChip, WriteWithoutSpareLeavesTheSectorInfoErased) {
    const auto page = LcgBytes(kNandPageSize, 2);
    ASSERT_EQ(FMD_WriteSector(7, page.data(), nullptr, 1), 1);
    const uint8_t* raw = RawPage(7);
    EXPECT_EQ(std::vector<uint8_t>(raw + kSpareColumn, raw + kSpareColumn + 8),
              std::vector<uint8_t>(8, 0xFF));
}

TEST_F(FmdOnChip, ConsecutiveSectorsMoveThroughOneBuffer) {
    constexpr uint32_t kCount = 3;
    const auto pages = LcgBytes(kCount * kNandPageSize, 3);
    std::vector<SectorInfo> infos(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        infos[i].reserved1 = i;
    }
    // Sectors 62 and 63 end block 0 and sector 64 starts block 1, so the run shows that data and
    // record pointers advance together across the boundary.
    ASSERT_EQ(FMD_WriteSector(62, pages.data(), infos.data(), kCount), 1); // crosses a block
    for (uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(std::memcmp(RawPage(62 + i), pages.data() + i * kNandPageSize, kNandPageSize), 0);
    }
    std::vector<uint8_t> back(kCount * kNandPageSize);
    std::vector<SectorInfo> infosBack(kCount);
    ASSERT_EQ(FMD_ReadSector(62, back.data(), infosBack.data(), kCount), 1);
    EXPECT_EQ(back, pages);
    for (uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(infosBack[i].reserved1, i);
    }
}

// A stored page damaged behind the driver's back, and what a read makes of it.
struct DamageCase {
    const char* name;
    // GoogleTest finds this friend by argument lookup and prints the case's name in failure
    // messages; without it the struct would be dumped as raw bytes. The other case types below do
    // the same.
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
    // Columns count from the start of the stored page, so values from kNandPageSize upwards hit
    // the spare area. The mask is applied with XOR, so each set bit is one flipped bit.
    std::vector<std::pair<uint32_t, uint8_t>> flips; // column, bit mask
    int32_t result;
    // True when the caller must get the original page, false when the damaged bytes are handed
    // over uncorrected.
    bool dataAsWritten;
    const char* logged;
};

class FmdReadOfDamagedPage : public ChipTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(FmdReadOfDamagedPage, GivesTheExpectedResult) {
    const DamageCase& c = GetParam();
    // Sector 580, which is 0x244; the uncorrectable case in the table expects that number in its
    // logged text, so the two must change together.
    constexpr uint32_t kSector = 64 * 9 + 4;
    const auto page = LcgBytes(kNandPageSize, 4);
    ASSERT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
    // XOR can set bits as well as clear them, which programming through the driver could not do.
    for (const auto& [column, mask] : c.flips) {
        RawPage(kSector)[column] ^= mask;
    }
    // The data part as it now stands on the chip. Flips in the spare area are left out, so for a
    // damaged code this equals the written page.
    auto damaged = page;
    for (const auto& [column, mask] : c.flips) {
        if (column < kNandPageSize) {
            damaged[column] ^= mask;
        }
    }

    OffsetBuffer data(0);
    qxtest::DebugCapture capture;
    EXPECT_EQ(FMD_ReadSector(kSector, data.data(), nullptr, 1), c.result);
    // On failure the buffer is still filled, with the damaged bytes as stored. Callers must go by
    // the result and not by whether data arrived.
    EXPECT_EQ(data.bytes(), c.dataAsWritten ? page : damaged);
    EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    // Logged for every row, including those where the stored code and not the data was damaged,
    // because the comparison comes before the decision what to correct.
    EXPECT_TRUE(capture.Contains("FMD: ERROR - ECC Values are different! pbECC = 0x"));
    // The flash is not rewritten by a correction.
    EXPECT_EQ(std::memcmp(RawPage(kSector), damaged.data(), kNandPageSize), 0);
}

// The rows fix the correction limit as one bit for each 512-byte chunk, not for each page. Columns
// 100 and 1600 lie in chunks 0 and 3 and are both repaired; 600 and 700 both lie in chunk 1 and
// fail the read. Logged positions count within the chunk: column 1024 + 511 with mask 0x10 is byte
// 511, bit 4.
INSTANTIATE_TEST_SUITE_P(
    Damage, FmdReadOfDamagedPage,
    ::testing::Values(
        DamageCase{"DataBitInChunk0", {{3, 0x01}}, 1, true, "RESULT : one bit error"},
        DamageCase{"DataBitInChunk1", {{512 + 77, 0x80}}, 1, true, "byte = 77, bit = 7"},
        DamageCase{"DataBitInChunk2", {{1024 + 511, 0x10}}, 1, true, "byte = 511, bit = 4"},
        DamageCase{"DataBitInChunk3", {{1536, 0x02}}, 1, true, "byte = 0, bit = 1"},
        DamageCase{"OneDataBitInEachOfTwoChunks",
                   {{100, 0x04}, {1600, 0x08}},
                   1,
                   true,
                   "RESULT : one bit error"},
        DamageCase{"TwoDataBitsInOneChunk",
                   {{600, 0x01}, {700, 0x01}},
                   0,
                   false,
                   "FMD: ERROR - Sector data (sector 0x244) Unable to correct invalid data!"},
        DamageCase{"StoredCodeBitOfChunk0",
                   {{kCodeColumn + 1, 0x20}},
                   1,
                   true,
                   "NAND ECC :: ECC code 1 bit fail"},
        DamageCase{"StoredCodeBitOfChunk3",
                   {{kCodeColumn + 11, 0x01}},
                   1,
                   true,
                   "NAND ECC :: ECC code 1 bit fail"}),
    qxtest::CaseName());

// Sector 21 gets two flips in chunk 0, more than can be corrected. The call fails as a whole, yet
// sector 20 has already been delivered and its part of the buffer is good.
TEST_F(FmdOnChip, FailedSectorStopsTheReadAfterTheSectorsBeforeIt) {
    const auto pages = LcgBytes(2 * kNandPageSize, 5);
    ASSERT_EQ(FMD_WriteSector(20, pages.data(), nullptr, 2), 1);
    RawPage(21)[10] ^= 0x01;
    RawPage(21)[20] ^= 0x01;
    std::vector<uint8_t> back(2 * kNandPageSize);
    QuietDebug quiet;
    EXPECT_EQ(FMD_ReadSector(20, back.data(), nullptr, 2), 0);
    EXPECT_EQ(std::memcmp(back.data(), pages.data(), kNandPageSize), 0);
}

// The flips are made by the chip while it is being read and leave the stored page alone, so the
// same sector can go from corrected to failed and back to readable.
TEST_F(FmdOnChip, ChipReadFlipsAreCorrectedOrFail) {
    const auto page = LcgBytes(kNandPageSize, 6);
    ASSERT_EQ(FMD_WriteSector(40, page.data(), nullptr, 1), 1);
    QuietDebug quiet;
    OffsetBuffer data(0);
    // Page 40, chunk 2, one bit, on every read. Assigning the list replaces the earlier faults, so
    // the steps do not add up.
    Chip().Faults().readFlips = {{40, 2, 1, false}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 1);
    EXPECT_EQ(data.bytes(), page);
    Chip().Faults().readFlips = {{40, 1, 2, false}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 0);
    // With the last field true the flips happen on one read: the first read below fails and the
    // next one succeeds without any rewrite.
    Chip().Faults().readFlips = {{40, 3, 2, true}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 0);
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 1);
    EXPECT_EQ(data.bytes(), page);
}

// The checked read tells a page that needed its codes apart from a clean one:
// the flash steps rewrite a region whose content matches only after correction.
TEST_F(FmdOnChip, CheckedReadTellsCleanCorrectedAndFailed) {
    // The three results must stay distinct: a corrected page gives the caller the right bytes,
    // just as a clean one does, so the data alone cannot show that the codes were needed.
    const auto page = LcgBytes(kNandPageSize, 8);
    ASSERT_EQ(FMD_WriteSector(41, page.data(), nullptr, 1), 1);
    QuietDebug quiet;
    OffsetBuffer data(0);
    EXPECT_EQ(ReadSectorChecked(41, data.data()), SectorRead::Clean);
    EXPECT_EQ(data.bytes(), page);
    EXPECT_EQ(ReadSectorChecked(42, data.data()), SectorRead::Clean); // erased
    Chip().Faults().readFlips = {{41, 0, 1, false}};
    EXPECT_EQ(ReadSectorChecked(41, data.data()), SectorRead::Corrected);
    EXPECT_EQ(data.bytes(), page);
    // Page 43 is erased, so this clears one bit of an all-0xFF code. The data is whole, but a
    // damaged code must still count as Corrected and not as Clean.
    RawPage(43)[kCodeColumn] ^= 0x04; // one bit of a stored code
    EXPECT_EQ(ReadSectorChecked(43, data.data()), SectorRead::Corrected);
    Chip().Faults().readFlips = {{41, 1, 2, false}};
    EXPECT_EQ(ReadSectorChecked(41, data.data()), SectorRead::Failed);
    // The product is 65536, the first sector past the end, and is reported as a failed read.
    EXPECT_EQ(ReadSectorChecked(kNandBlockCount * kNandPagesPerBlock, data.data()),
              SectorRead::Failed);
}

TEST_F(FmdOnChip, SpareOnlyWriteKeepsTheStoredCodes) {
    const auto page = LcgBytes(kNandPageSize, 7);
    ASSERT_EQ(FMD_WriteSector(64 * 3, page.data(), nullptr, 1), 1);
    const std::vector<uint8_t> codes(RawPage(64 * 3) + kCodeColumn,
                                     RawPage(64 * 3) + kCodeColumn + 12);
    SectorInfo info;
    info.oemReserved = 0xFC;
    ASSERT_EQ(FMD_WriteSector(64 * 3, nullptr, &info, 1), 1);
    EXPECT_EQ(
        std::vector<uint8_t>(RawPage(64 * 3) + kCodeColumn, RawPage(64 * 3) + kCodeColumn + 12),
        codes);
    EXPECT_EQ(RawPage(64 * 3)[nand::kOemFlagsColumn], 0xFC);

    // A later data read still checks against them: a flip is still corrected.
    RawPage(64 * 3)[1000] ^= 0x40;
    OffsetBuffer data(0);
    SectorInfo back;
    QuietDebug quiet;
    EXPECT_EQ(FMD_ReadSector(64 * 3, data.data(), &back, 1), 1);
    EXPECT_EQ(data.bytes(), page);
    EXPECT_EQ(back.oemReserved, 0xFC);
}

TEST_F(FmdOnChip, SpareOnlyReadGivesTheRecordAndNeverFails) {
    RawPage(77)[nand::kBadBlockColumn] = 0x12;
    RawPage(77)[kCodeColumn] = 0x00; // a wrong code is not looked at without data
    SectorInfo info;
    EXPECT_EQ(FMD_ReadSector(77, nullptr, &info, 1), 1);
    EXPECT_EQ(info.badBlock, 0x12);
}

// Steps on block 12 and the status it reports afterwards.
struct StatusCase {
    const char* name;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    // Applied one call after another, so a row with two entries tests how separate calls combine,
    // while one entry such as 0x0C sets two flags in a single call.
    std::vector<uint32_t> setStatuses;
    // Erases once more after the statuses are set, to show that they are kept in the block itself
    // and go with it.
    bool eraseAfter;
    uint32_t expected;
};

class FmdBlockStatus : public ChipTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FmdBlockStatus, ReportsWhatWasSet) {
    const StatusCase& c = GetParam();
    constexpr uint32_t kBlock = 12;
    // Starts from an erased block, since status marks are programmed bits and earlier ones would
    // show through in the result.
    ASSERT_EQ(FMD_EraseBlock(kBlock), 1);
    for (uint32_t status : c.setStatuses) {
        EXPECT_EQ(FMD_SetBlockStatus(kBlock, status), 1);
    }
    if (c.eraseAfter) {
        ASSERT_EQ(FMD_EraseBlock(kBlock), 1);
    }
    EXPECT_EQ(FMD_GetBlockStatus(kBlock), c.expected);
    EXPECT_EQ(FMD_GetBlockStatus(kBlock + 1), 0u); // its neighbour is untouched
}

// Flags add up over calls: 0x04 then 0x08 reads back as 0x0C. A bad mark hides the rest, so 0x08
// then 0x02, or 0x0A at once, reads as 0x02. Setting the unknown status is accepted but leaves the
// block reading 0. A bad mark made this way does not stop a later erase, which clears it.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FmdBlockStatus,
    ::testing::Values(StatusCase{"AfterErase", {}, false, 0},
                      StatusCase{"Reserved", {BLOCK_STATUS_RESERVED}, false, 0x08},
                      StatusCase{"ReadOnly", {BLOCK_STATUS_READONLY}, false, 0x04},
                      StatusCase{"ReservedAndReadOnly", {0x0C}, false, 0x0C},
                      StatusCase{"FlagsAccumulate", {0x04, 0x08}, false, 0x0C},
                      StatusCase{"Bad", {BLOCK_STATUS_BAD}, false, 0x02},
                      StatusCase{"BadWhateverTheFlags", {0x08, 0x02}, false, 0x02},
                      StatusCase{"BadAndReserved", {0x0A}, false, 0x02},
                      StatusCase{"UnknownBitAlone", {BLOCK_STATUS_UNKNOWN}, false, 0},
                      StatusCase{"ErasedAgainAfterReserved", {0x08}, true, 0},
                      StatusCase{"ErasedAgainAfterBad", {0x02}, true, 0}),
    qxtest::CaseName());

// The mark goes into the first page of the block, sector 30 * 64 = 1920, as 0x00 at spare byte 5.
// The other record bytes stay 0xFF, so no flag is set by accident.
TEST_F(FmdOnChip, MarkBlockBadWritesOnlyTheBadBlockByte) {
    ASSERT_EQ(MarkBlockBad(30), 1);
    const uint8_t* raw = RawPage(30 * 64);
    EXPECT_EQ(std::vector<uint8_t>(raw + kSpareColumn, raw + kSpareColumn + 8),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(FMD_GetBlockStatus(30), BLOCK_STATUS_BAD);
}

// Unlike a mark written by FMD_SetBlockStatus, a block that the chip itself holds as bad refuses
// the erase and still reports bad afterwards. Block 34 shows that the refusal does not spread to
// its neighbour.
TEST_F(FmdOnChip, FactoryBadBlockReportsBadAndWillNotErase) {
    NandFaults faults;
    faults.badBlocks = {33};
    // Puts a new chip in place of the fixture's one, as these faults are given when the chip is
    // created.
    InstallChip(faults);
    EXPECT_EQ(FMD_GetBlockStatus(33), BLOCK_STATUS_BAD);
    EXPECT_EQ(FMD_EraseBlock(33), 0);
    EXPECT_EQ(FMD_GetBlockStatus(33), BLOCK_STATUS_BAD);
    EXPECT_EQ(FMD_EraseBlock(34), 1);
}

TEST_F(FmdOnChip, EraseFailureIsReported) {
    Chip().Faults().eraseFails = {8};
    EXPECT_EQ(FMD_EraseBlock(8), 0);
    EXPECT_EQ(FMD_EraseBlock(9), 1);
}

// Covers the first and last page of block 5, sectors 320 and 383, over all 2112 bytes, so the
// spare area must be erased too. Sector 384, the first of block 6, must keep its data.
TEST_F(FmdOnChip, EraseReturnsTheWholeBlockToErased) {
    const auto page = LcgBytes(kNandPageSize, 8);
    ASSERT_EQ(FMD_WriteSector(64 * 5, page.data(), nullptr, 1), 1);
    ASSERT_EQ(FMD_WriteSector(64 * 5 + 63, page.data(), nullptr, 1), 1);
    ASSERT_EQ(FMD_WriteSector(64 * 6, page.data(), nullptr, 1), 1);
    ASSERT_EQ(FMD_EraseBlock(5), 1);
    for (uint32_t p : {64u * 5, 64u * 5 + 63}) {
        EXPECT_EQ(std::vector<uint8_t>(RawPage(p), RawPage(p) + 2112),
                  std::vector<uint8_t>(2112, 0xFF));
    }
    EXPECT_EQ(std::memcmp(RawPage(64 * 6), page.data(), kNandPageSize), 0);
}

// A read resets the chip before it looks at the count, so zero sectors still cost one 0xFF command
// and count as success.
TEST_F(FmdOnChip, CountZeroReadSendsOnlyTheReset) {
    OffsetBuffer data(0);
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_ReadSector(0, data.data(), nullptr, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(traffic, (std::vector<PortAccess>{{Kind::Command, 0xFF}}));
}

// A write has no such reset. With nothing to do it succeeds without touching the bus and leaves
// the write-protect line low.
TEST_F(FmdOnChip, CountZeroWriteSendsNothing) {
    const auto page = LcgBytes(kNandPageSize, 9);
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_WriteSector(0, page.data(), nullptr, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(traffic.empty());
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

// Unlike a zero count, a write with neither data nor record is an error, and it is refused before
// the first bus access.
TEST_F(FmdOnChip, WriteWithBothBuffersNullFailsAndSendsNothing) {
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_WriteSector(3, nullptr, nullptr, 1); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(traffic.empty());
}

// The read counterpart is accepted: it returns 1 though no bytes leave the chip. Callers that pass
// optional buffers to both must not expect the same answer.
TEST_F(FmdOnChip, ReadWithBothBuffersNullTransfersNothing) {
    EXPECT_EQ(FMD_ReadSector(3, nullptr, nullptr, 1), 1);
    EXPECT_EQ(Chip().Counters().bytesRead, 0u);
}

TEST_F(FmdOnChip, GetInfoReportsTheGeometry) {
    FlashInfo info;
    ASSERT_EQ(FMD_GetInfo(&info), 1);
    EXPECT_EQ(info.flashType, 0u);
    EXPECT_EQ(info.numBlocks, 1024u);
    // 64 sectors of 2048 data bytes give 0x20000; the spare bytes are not counted in the block
    // size.
    EXPECT_EQ(info.bytesPerBlock, 0x20000u);
    EXPECT_EQ(info.sectorsPerBlock, 64);
    EXPECT_EQ(info.dataBytesPerSector, 2048);
    EXPECT_EQ(FMD_GetInfo(nullptr), 0);
}

TEST_F(FmdOnChip, WriteProtectLineIsLowAfterEveryCall) {
    const auto page = LcgBytes(kNandPageSize, 10);
    std::vector<uint32_t> levelsAtAccess;
    platform::sim::SimulatedNand& chip = Chip();
    // The callback runs on the accesses passing through the port and notes the line's level, so a
    // line raised too late or dropped too early shows up as a 0 in the list.
    ObservedPort observed(chip, [&] { levelsAtAccess.push_back(chip.WriteProtectLevel()); });
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &observed; });
    ASSERT_NE(driver.Init(), nullptr);
    // Drops what Init recorded, so the check below judges the write and the erase alone.
    levelsAtAccess.clear();
    ASSERT_EQ(driver.WriteSector(1, page.data(), nullptr, 1), 1);
    ASSERT_EQ(driver.EraseBlock(2), 1);
    // Every access of a program or erase happens with the line high; after the
    // call it is low again.
    EXPECT_EQ(std::count(levelsAtAccess.begin(), levelsAtAccess.end(), 0u), 0);
    EXPECT_EQ(chip.WriteProtectLevel(), 0u);
}

// The board's line does not reach this chip, so it stays write-protected.
TEST_F(FmdOnChip, WriteProtectedChipNeitherErasesNorPrograms) {
    // The driver talks to this chip, while the write-protect line it raises belongs to the
    // installed one. This chip therefore sees valid commands with its protection still on.
    auto unwired = SimulatedNand::CreateInMemory();
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return unwired.get(); });
    ASSERT_NE(driver.Init(), nullptr);
    const auto page = LcgBytes(kNandPageSize, 11);
    // Zeros put there directly, past the protection, so that an erase which took effect would be
    // visible.
    std::memset(unwired->Page(64 * 4 + 1), 0x00, 100);

    EXPECT_EQ(driver.EraseBlock(4), 0);
    EXPECT_EQ(unwired->Page(64 * 4 + 1)[0], 0x00);
    // The write returns 1 although nothing was programmed. Its result tells that the sequence was
    // carried out, not that the page holds the data, so a caller that needs certainty must read
    // back.
    EXPECT_EQ(driver.WriteSector(64 * 4 + 2, page.data(), nullptr, 1), 1);
    EXPECT_EQ(std::vector<uint8_t>(unwired->Page(64 * 4 + 2), unwired->Page(64 * 4 + 2) + 2112),
              std::vector<uint8_t>(2112, 0xFF));
    OffsetBuffer back(0);
    // The page is still erased, which reads as valid 0xFF data, so this read succeeds too.
    // Comparing the bytes is what reveals the lost write.
    ASSERT_EQ(driver.ReadSector(64 * 4 + 2, back.data(), nullptr, 1), 1);
    EXPECT_NE(back.bytes(), page); // the callers' read-back finds it
    // A command ignored because of write protection is not a protocol error to the simulated chip.
    EXPECT_TRUE(unwired->Errors().empty());
}

TEST_F(FmdOnChip, SetGpioLevelDrivesTheWriteProtectLine) {
    EXPECT_EQ(SetGpioLevel(kNandGpioWriteProtect, 1), 1);
    EXPECT_EQ(Chip().WriteProtectLevel(), 1u);
    EXPECT_EQ(SetGpioLevel(kNandGpioWriteProtect, 0), 1);
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
    // A line that is not handled must be refused with 0 and must not move the write-protect line.
    EXPECT_EQ(SetGpioLevel(135, 1), 0);
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

struct BracketCase {
    const char* name;
    friend void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }
    // Receives a driver that has not been initialised, so each row calls Init itself unless it
    // tests the call without it.
    std::function<void(nand::FmdDriver&)> call;
};

class FmdKernelModeBracket : public ChipTest,
                             public ::testing::WithParamInterface<std::tuple<BracketCase, bool>> {};

TEST_P(FmdKernelModeBracket, DeviceAccessInKernelModeAndModeRestored) {
    const auto& [c, callerMode] = GetParam();
    int userModeAccesses = 0;
    ObservedPort observed(Chip(),
                          [&] { userModeAccesses += platform::sim::IsKernelMode() ? 0 : 1; });
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &observed; });
    const bool before = platform::SetKMode(callerMode);
    c.call(driver);
    EXPECT_EQ(platform::sim::IsKernelMode(), callerMode);
    platform::SetKMode(before);
    EXPECT_EQ(userModeAccesses, 0);
}

// Built on first use and kept for the rest of the run, so the capture-free lambdas in the table
// can share one page.
const std::vector<uint8_t>& BracketPage() {
    static const auto page = LcgBytes(kNandPageSize, 12);
    return page;
}

// Each call is combined with both caller modes. Running it from kernel mode matters as much as
// from user mode: a driver that simply switched to user mode on leaving would pass one half of the
// rows and fail the other.
INSTANTIATE_TEST_SUITE_P(Calls, FmdKernelModeBracket,
                         ::testing::
                             Combine(
                                 ::testing::Values(BracketCase{"Init",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                               }},
                                                   BracketCase{"ReadSector",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   std::vector<uint8_t> b(
                                                                       kNandPageSize);
                                                                   d.ReadSector(1, b.data(),
                                                                                nullptr, 1);
                                                               }},
                                                   BracketCase{"FailingRead",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   std::vector<uint8_t> b(
                                                                       kNandPageSize);
                                                                   // Sector 70000 lies past the last one, 65535, so
                                                                   // this row covers the early exit, where the caller's
                                                                   // mode must be restored as well.
                                                                   d.ReadSector(70000, b.data(),
                                                                                nullptr, 1);
                                                               }},
                                                   BracketCase{"WriteSector",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   d.WriteSector(
                                                                       1, BracketPage().data(),
                                                                       nullptr, 1);
                                                               }},
                                                   BracketCase{"WriteBothNull",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   d.WriteSector(1, nullptr,
                                                                                 nullptr, 1);
                                                               }},
                                                   BracketCase{"EraseBlock",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   d.EraseBlock(3);
                                                               }},
                                                   BracketCase{"GetBlockStatus",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   d.GetBlockStatus(3);
                                                               }},
                                                   BracketCase{"SetBlockStatus",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   // 0x0E sets the reserved, read-only and bad bits
                                                                   // together.
                                                                   d.SetBlockStatus(3, 0x0E);
                                                               }},
                                                   BracketCase{"MarkBlockBad",
                                                               [](nand::FmdDriver& d) {
                                                                   d.Init();
                                                                   d.MarkBlockBad(3);
                                                               }},
                                                   BracketCase{"BeforeInit",
                                                               [](nand::FmdDriver& d) {
                                                                   // No Init here on purpose: the call must leave the
                                                                   // caller's mode alone even when the driver has no
                                                                   // port yet.
                                                                   std::vector<uint8_t> b(
                                                                       kNandPageSize);
                                                                   d.ReadSector(1, b.data(),
                                                                                nullptr, 1);
                                                               }}),
                                 ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_FromKernelMode" : "_FromUserMode");
                         });

TEST_F(FmdOnChip, EntryPointsRestoreTheCallersMode) {
    for (bool mode : {false, true}) {
        SCOPED_TRACE(mode ? "kernel mode" : "user mode");
        const bool before = platform::SetKMode(mode);
        std::vector<uint8_t> page(kNandPageSize);
        FMD_Init(nullptr, nullptr, nullptr);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        FMD_WriteSector(2, page.data(), nullptr, 1);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        FMD_ReadSector(2, page.data(), nullptr, 1);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        FMD_EraseBlock(0);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        FMD_SetBlockStatus(0, 0x0A);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        FMD_GetBlockStatus(0);
        EXPECT_EQ(platform::sim::IsKernelMode(), mode);
        platform::SetKMode(before);
    }
}

// The read traffic of one sector with data and no spare record.
std::vector<PortAccess> ExpectedReadTraffic(uint32_t row, const uint8_t* raw) {
    // The reset that opens a read; it is sent once, before the first chunk.
    std::vector<PortAccess> t = {{Kind::Command, 0xFF}};
    for (uint32_t k = 0; k < 4; ++k) {
        // Each 512-byte chunk is a page read of its own: wait for ready, send 00, column and row,
        // start with 30, wait again, then 00 to leave status output and get data. The column's
        // high byte is 2 * k, so chunk 3 of sector 0x0305 is addressed as 00 06 05 03, which is
        // column 0x600.
        t.insert(t.end(), {{Kind::Command, 0x70},
                           {Kind::Read8, 0x40},
                           {Kind::Command, 0x00},
                           {Kind::Address, 0x00},
                           {Kind::Address, 2 * k},
                           {Kind::Address, row & 0xFF},
                           {Kind::Address, row >> 8},
                           {Kind::Command, 0x30},
                           {Kind::Command, 0x70},
                           {Kind::Read8, 0x40},
                           {Kind::Command, 0x00}});
        for (uint32_t i = 0; i < 512; i += 4) {
            t.push_back({Kind::Read32, Word(raw + 512 * k + i)});
        }
    }
    // Commands 05 and E0 move the column to 0x0800, the start of the spare area, within the page
    // already loaded, so no further wait follows.
    t.insert(t.end(), {{Kind::Command, 0x05},
                       {Kind::Address, 0x00},
                       {Kind::Address, 0x08},
                       {Kind::Command, 0xE0}});
    // Eight record bytes and twelve code bytes. The record is clocked out even though the caller
    // did not ask for it, because the codes lie behind it.
    for (uint32_t i = 0; i < 20; ++i) {
        t.push_back({Kind::Read8, raw[kSpareColumn + i]});
    }
    return t;
}

std::vector<PortAccess> ExpectedProgramTraffic(uint32_t row, const uint8_t* data,
                                               const uint8_t* info) {
    // Builds one page program as the bus must see it. `data` must be 2048 bytes and `info` the
    // eight bytes of the record. The row goes out low byte first, so sector 0x1A2B is sent as 2B
    // 1A.
    std::vector<PortAccess> t = {{Kind::Command, 0x80},
                                 {Kind::Address, 0x00},
                                 {Kind::Address, 0x00},
                                 {Kind::Address, row & 0xFF},
                                 {Kind::Address, row >> 8}};
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t i = 0; i < 512; i += 4) {
            t.push_back({Kind::Write32, Word(data + 512 * k + i)});
        }
        // After each chunk, command 85 sets the column for the next one: 0x200, 0x400, 0x600 and,
        // after the last, 0x800.
        t.insert(t.end(),
                 {{Kind::Command, 0x85}, {Kind::Address, 0x00}, {Kind::Address, 2 * (k + 1)}});
    }
    // Sets column 0x0800 again for the spare bytes, so this command appears twice in a row after
    // the fourth chunk. Both are part of the expected order.
    t.insert(t.end(), {{Kind::Command, 0x85}, {Kind::Address, 0x00}, {Kind::Address, 0x08}});
    for (uint32_t i = 0; i < 8; ++i) {
        t.push_back({Kind::Write8, info[i]});
    }
    for (uint8_t code : CodesOf(data)) {
        t.push_back({Kind::Write8, code});
    }
    // Command 10 starts the programming; the status read after it must show ready before the call
    // returns.
    t.insert(t.end(), {{Kind::Command, 0x10}, {Kind::Command, 0x70}, {Kind::Read8, 0x40}});
    return t;
}

TEST_F(FmdOnChip, PageProgramTrafficIsInOrder) {
    constexpr uint32_t kSector = 0x1A2B;
    OffsetBuffer data(0);
    data.Fill(LcgBytes(kNandPageSize, 13));
    SectorInfo info;
    info.reserved1 = 0x01020304;
    info.oemReserved = 0xFD;
    const auto traffic = Traffic([&] { FMD_WriteSector(kSector, data.data(), &info, 1); });
    EXPECT_EQ(traffic, ExpectedProgramTraffic(kSector, data.data(),
                                              reinterpret_cast<const uint8_t*>(&info)));
}

TEST_F(FmdOnChip, PageReadTrafficIsInOrder) {
    constexpr uint32_t kSector = 0x0305;
    const auto page = LcgBytes(kNandPageSize, 14);
    // Written first so that the stored codes match: the traffic below is then that of a clean
    // read, and the expected bytes can be taken from the raw page.
    ASSERT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
    OffsetBuffer data(0);
    const auto traffic = Traffic([&] { FMD_ReadSector(kSector, data.data(), nullptr, 1); });
    EXPECT_EQ(traffic, ExpectedReadTraffic(kSector, RawPage(kSector)));
}

// The block test's filled pages go over the bus exactly as plain pages of the
// same bytes from an aligned buffer, and read back telling whether they held.
TEST_F(FmdOnChip, FilledSectorTrafficIsThatOfAPlainPage) {
    // A default record is all 0xFF, which is what a filled write must send for the eight record
    // bytes.
    const SectorInfo erased;
    for (const uint8_t value : {0xAA, 0x55, 0x00}) {
        SCOPED_TRACE(int{value});
        // Each value gets an erased page of its own, 0x4AA, 0x455 and 0x400, since programming one
        // pattern over another would mix their bits.
        const uint32_t sector = 0x0400 + value;
        // Offset 0 matters here: the expected traffic is made of 32-bit writes, which a plain
        // write uses for an aligned buffer.
        OffsetBuffer page(0);
        page.Fill(std::vector<uint8_t>(kNandPageSize, value));
        const auto write = Traffic([&] { EXPECT_EQ(WriteFilledSector(sector, value), 1); });
        EXPECT_EQ(write, ExpectedProgramTraffic(sector, page.data(),
                                                reinterpret_cast<const uint8_t*>(&erased)));
        OffsetBuffer back(0);
        FilledRead read = FilledRead::Other;
        const auto traffic = Traffic([&] { read = ReadFilledSector(sector, back.data(), value); });
        EXPECT_EQ(traffic, ExpectedReadTraffic(sector, RawPage(sector)));
        EXPECT_EQ(read, FilledRead::Filled);
        EXPECT_EQ(back.bytes(), page.bytes());
    }
}

// A filled page read back after damage: the data as a plain read leaves it, and
// Filled only when the page came back whole with no code differing.
struct FilledReadCase {
    const char* name;
    friend void PrintTo(const FilledReadCase& c, std::ostream* os) { *os << c.name; }
    // The value put on the page. The read asks for 0xAA in each row, so a page written with 0x55
    // is undamaged and still comes back as Other.
    uint8_t written;
    std::vector<std::pair<uint32_t, uint8_t>> flips; // column, bit mask
    FilledRead result;
};

class FmdFilledRead : public ChipTest, public ::testing::WithParamInterface<FilledReadCase> {};

TEST_P(FmdFilledRead, GivesThePlainReadsDataAndTellsWhetherItHeld) {
    const FilledReadCase& c = GetParam();
    constexpr uint32_t kSector = 64 * 7 + 9;
    ASSERT_EQ(WriteFilledSector(kSector, c.written), 1);
    for (const auto& [column, mask] : c.flips) {
        RawPage(kSector)[column] ^= mask;
    }
    QuietDebug quiet;
    // Once aligned and once not, so both access widths must give the same bytes and the same
    // verdict.
    for (const size_t offset : {0, 1}) {
        SCOPED_TRACE(offset);
        OffsetBuffer plain(offset);
        // The result is left unchecked because one row cannot be corrected. What counts is the
        // buffer contents, which the filled read must match even then.
        FMD_ReadSector(kSector, plain.data(), nullptr, 1);
        OffsetBuffer filled(offset);
        EXPECT_EQ(ReadFilledSector(kSector, filled.data(), 0xAA), c.result);
        EXPECT_EQ(filled.bytes(), plain.bytes());
    }
}

// Other covers more than wrong data. Flipping column 700 or a stored code bit still gives a page
// of 0xAA after correction, but such a page did not hold by itself. Columns 1100 and 1200 share
// chunk 2 and cannot be corrected.
INSTANTIATE_TEST_SUITE_P(
    Damage, FmdFilledRead,
    ::testing::Values(
        FilledReadCase{"Whole", 0xAA, {}, FilledRead::Filled},
        FilledReadCase{"OtherValue", 0x55, {}, FilledRead::Other},
        FilledReadCase{"CorrectedDataBit", 0xAA, {{700, 0x04}}, FilledRead::Other},
        FilledReadCase{"StoredCodeBit", 0xAA, {{kCodeColumn + 4, 0x10}}, FilledRead::Other},
        FilledReadCase{
            "TwoDataBitsInOneChunk", 0xAA, {{1100, 0x01}, {1200, 0x01}}, FilledRead::Other}),
    qxtest::CaseName());

// A verified write is FMD_WriteSector then FMD_ReadSector on the bus and in
// the data it reads back; Same only when every byte came back as written with
// no code differing.
struct VerifiedWriteCase {
    const char* name;
    friend void PrintTo(const VerifiedWriteCase& c, std::ostream* os) { *os << c.name; }
    // The page number in these entries is a placeholder; the test replaces it with its own sector
    // before use.
    std::vector<platform::sim::ReadFlip> flips;
    // Makes the chip leave the page unchanged when it is programmed.
    bool programFails;
    VerifiedWrite result;
};

class FmdVerifiedWrite : public ChipTest,
                         public ::testing::WithParamInterface<VerifiedWriteCase> {};

TEST_P(FmdVerifiedWrite, IsAPlainWriteAndReadThatTellsWhetherItHeld) {
    const VerifiedWriteCase& c = GetParam();
    constexpr uint32_t kSector = 64 * 9 + 3;
    const auto page = LcgBytes(kNandPageSize, 11);
    QuietDebug quiet;
    // Each way on a fresh chip with the case's faults on the sector.
    const auto onFreshChip = [&](const std::function<void()>& action) {
        // A new chip for each way: the second write would otherwise land on a page already
        // programmed, and its faults and traffic would not start from the same state as the first.
        InstallChip({});
        Chip().Faults().readFlips = c.flips;
        for (platform::sim::ReadFlip& flip : Chip().Faults().readFlips) {
            flip.page = kSector;
        }
        if (c.programFails) {
            Chip().Faults().programFails = {kSector};
        }
        // Recording starts after the chip is installed and its faults are set, so the two traffic
        // lists differ only if the actions do.
        return Traffic(action);
    };
    OffsetBuffer plain(0);
    const auto plainTraffic = onFreshChip([&] {
        // Expected to be 1 even when the program changed nothing, as the write does not compare
        // the page. The read that follows is what brings such a loss to light.
        EXPECT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
        FMD_ReadSector(kSector, plain.data(), nullptr, 1);
    });
    OffsetBuffer back(0);
    VerifiedWrite result = VerifiedWrite::Failed;
    const auto traffic =
        onFreshChip([&] { result = WriteVerifiedSector(kSector, page.data(), back.data()); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(traffic, plainTraffic);
    // After Failed the contents of the read-back buffer are not promised, so they are not
    // compared.
    if (result != VerifiedWrite::Failed) {
        EXPECT_EQ(back.bytes(), plain.bytes());
    }
}

// ReadBack means that the read worked but the page did not hold as written: either the codes were
// needed or the bytes differ, as with a program that changed nothing and reads back erased. Failed
// is for a page that could not be read, here two bits in chunk 1.
INSTANTIATE_TEST_SUITE_P(
    Damage, FmdVerifiedWrite,
    ::testing::Values(
        VerifiedWriteCase{"Whole", {}, false, VerifiedWrite::Same},
        VerifiedWriteCase{"CorrectedDataBit", {{0, 2, 1, false}}, false, VerifiedWrite::ReadBack},
        VerifiedWriteCase{"StoredCodeBit",
                          {{0, platform::sim::kSpareFlipChunk, 1, false, 12, 4}},
                          false,
                          VerifiedWrite::ReadBack},
        VerifiedWriteCase{"ProgramChangedNothing", {}, true, VerifiedWrite::ReadBack},
        VerifiedWriteCase{
            "TwoDataBitsInOneChunk", {{0, 1, 2, false}}, false, VerifiedWrite::Failed}),
    qxtest::CaseName());

// Both buffers are required, unlike in the plain calls, where either may be null. Sector 65536 is
// the first one past the chip.
TEST_F(FmdOnChip, VerifiedWriteRefusesMissingBuffersAndSectorsOffTheChip) {
    const auto page = LcgBytes(kNandPageSize, 12);
    OffsetBuffer back(0);
    QuietDebug quiet;
    EXPECT_EQ(WriteVerifiedSector(50, nullptr, back.data()), VerifiedWrite::Failed);
    EXPECT_EQ(WriteVerifiedSector(50, page.data(), nullptr), VerifiedWrite::Failed);
    EXPECT_EQ(WriteVerifiedSector(kNandBlockCount * kNandPagesPerBlock, page.data(), back.data()),
              VerifiedWrite::Failed);
}

TEST_F(FmdOnChip, SpareOnlyTrafficIsInOrder) {
    SectorInfo info;
    info.badBlock = 0x00;
    const auto write = Traffic([&] { FMD_WriteSector(0x0140, nullptr, &info, 1); });
    // The page is addressed straight at column 0x0800 with row 0x0140, eight bytes follow and no
    // codes are sent. This is what keeps the codes of an already written page intact.
    std::vector<PortAccess> expected = {{Kind::Command, 0x80},
                                        {Kind::Address, 0x00},
                                        {Kind::Address, 0x08},
                                        {Kind::Address, 0x40},
                                        {Kind::Address, 0x01}};
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}) {
        expected.push_back({Kind::Write8, b});
    }
    expected.insert(expected.end(),
                    {{Kind::Command, 0x10}, {Kind::Command, 0x70}, {Kind::Read8, 0x40}});
    EXPECT_EQ(write, expected);

    const auto read = Traffic([&] { FMD_ReadSector(0x0140, nullptr, &info, 1); });
    expected = {{Kind::Command, 0xFF}};
    // Four status polls without a transfer: the wait that opens each chunk of a data read stays,
    // though there is no chunk to read.
    for (int k = 0; k < 4; ++k) {
        expected.insert(expected.end(), {{Kind::Command, 0x70}, {Kind::Read8, 0x40}});
    }
    // One page read that starts at column 0x0800. Just the eight record bytes are taken, as the
    // codes are of no use without data.
    expected.insert(expected.end(), {{Kind::Command, 0x00},
                                     {Kind::Address, 0x00},
                                     {Kind::Address, 0x08},
                                     {Kind::Address, 0x40},
                                     {Kind::Address, 0x01},
                                     {Kind::Command, 0x30},
                                     {Kind::Command, 0x70},
                                     {Kind::Read8, 0x40},
                                     {Kind::Command, 0x00}});
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}) {
        expected.push_back({Kind::Read8, b});
    }
    EXPECT_EQ(read, expected);
}

TEST_F(FmdOnChip, EraseTrafficIsInOrder) {
    const auto traffic = Traffic([&] { FMD_EraseBlock(0x123); });
    // Erase addresses carry the row alone, with no column bytes. Block 0x123 starts at page
    // 0x48C0, so C0 and then 48 go out between commands 60 and D0.
    const uint32_t row = 0x123 * 64;
    EXPECT_EQ(traffic, (std::vector<PortAccess>{{Kind::Command, 0x60},
                                                {Kind::Address, row & 0xFF},
                                                {Kind::Address, row >> 8},
                                                {Kind::Command, 0xD0},
                                                {Kind::Command, 0x70},
                                                {Kind::Read8, 0x40}}));
}

class FmdBufferAlignment : public ChipTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FmdBufferAlignment, GivesTheSameBytesWithTheRightAccessWidth) {
    const size_t offset = GetParam();
    // Offset 4 counts as aligned again, so the width must follow from the address and not from
    // whether an offset was given.
    const bool aligned = offset % 4 == 0;
    const auto page = LcgBytes(kNandPageSize, 15);
    OffsetBuffer source(offset);
    source.Fill(page);
    const auto write = Traffic([&] { FMD_WriteSector(50, source.data(), nullptr, 1); });
    EXPECT_EQ(std::memcmp(RawPage(50), page.data(), kNandPageSize), 0);
    // The codes must come from the data alone; a buffer at an odd address must not change them.
    EXPECT_EQ(std::vector<uint8_t>(RawPage(50) + kCodeColumn, RawPage(50) + kCodeColumn + 12),
              CodesOf(page.data()));
    const auto count = [](const std::vector<PortAccess>& t, Kind kind) {
        return std::count_if(t.begin(), t.end(),
                             [&](const PortAccess& a) { return a.kind == kind; });
    };
    EXPECT_EQ(count(write, Kind::Write32), aligned ? 512 : 0);
    // The 20 single bytes are the eight of the record and the twelve codes; an unaligned buffer
    // adds its 2048 data bytes.
    EXPECT_EQ(count(write, Kind::Write8), aligned ? 20 : 2048 + 20);

    OffsetBuffer back(offset);
    const auto read = Traffic([&] { FMD_ReadSector(50, back.data(), nullptr, 1); });
    EXPECT_EQ(back.bytes(), page);
    EXPECT_EQ(count(read, Kind::Read32), aligned ? 512 : 0);
    // Eight of these are status reads, two for each of the four chunks, and 20 are the record and
    // the codes. Data bytes join them when the buffer is not word aligned.
    EXPECT_EQ(count(read, Kind::Read8), (aligned ? 0 : 2048) + 8 + 20);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FmdBufferAlignment, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& row) { return "Offset" + std::to_string(row.param); });

TEST_F(FmdOnChip, OddBufferCorrectsLikeAnAlignedOne) {
    const auto page = LcgBytes(kNandPageSize, 16);
    ASSERT_EQ(FMD_WriteSector(51, page.data(), nullptr, 1), 1);
    // Column 1500 lies in chunk 2. The repair has to change a byte inside the caller's unaligned
    // buffer, where the data was moved one byte at a time.
    RawPage(51)[1500] ^= 0x08;
    OffsetBuffer back(3);
    QuietDebug quiet;
    EXPECT_EQ(FMD_ReadSector(51, back.data(), nullptr, 1), 1);
    EXPECT_EQ(back.bytes(), page);
}

class FmdAddressCycles : public ChipTest,
                         public ::testing::WithParamInterface<nand::AddressCycles> {};

TEST_P(FmdAddressCycles, AddressesEveryPageWithTheRowBytes) {
    const nand::AddressCycles cycles = GetParam();
    // Both settings send two column bytes and differ in the row: two bytes with four cycles, three
    // with five.
    const size_t rowBytes = cycles == nand::AddressCycles::Five ? 3 : 2;
    nand::FmdDriver driver(cycles);
    ASSERT_NE(driver.Init(), nullptr);
    // In the last block, so both low row bytes carry set bits and a swapped or dropped one would
    // reach another page: 1023 * 64 + 1 = 0xFFC1.
    constexpr uint32_t kSector = 0xFFC1; // block 1023, page 1
    const auto page = LcgBytes(kNandPageSize, 17);

    const auto program = Traffic([&] { driver.WriteSector(kSector, page.data(), nullptr, 1); });
    // Skips command 80 at index 0 and takes the two column bytes and the row bytes after them.
    std::vector<PortAccess> address(program.begin() + 1, program.begin() + 3 + rowBytes);
    std::vector<PortAccess> expected = {
        {Kind::Address, 0x00}, {Kind::Address, 0x00}, {Kind::Address, 0xC1}, {Kind::Address, 0xFF}};
    // The third row byte is 0, as the chip has 65536 pages and its highest row fits in two bytes.
    if (rowBytes == 3) {
        expected.push_back({Kind::Address, 0x00});
    }
    EXPECT_EQ(address, expected);
    EXPECT_EQ(std::memcmp(RawPage(kSector), page.data(), kNandPageSize), 0);

    OffsetBuffer back(0);
    EXPECT_EQ(driver.ReadSector(kSector, back.data(), nullptr, 1), 1);
    EXPECT_EQ(back.bytes(), page);

    const auto erase = Traffic([&] { EXPECT_EQ(driver.EraseBlock(1023), 1); });
    // Guards the index below: command 60, then the row bytes, then D0 at position 1 + rowBytes.
    ASSERT_GE(erase.size(), 2 + rowBytes);
    EXPECT_EQ(erase[1 + rowBytes], (PortAccess{Kind::Command, 0xD0}));
    EXPECT_EQ(RawPage(kSector)[0], 0xFF);
    EXPECT_EQ(driver.GetBlockStatus(1023), 0u);
    EXPECT_EQ(driver.SetBlockStatus(1023, BLOCK_STATUS_RESERVED), 1);
    EXPECT_EQ(driver.GetBlockStatus(1023), BLOCK_STATUS_RESERVED);
}

INSTANTIATE_TEST_SUITE_P(Cycles, FmdAddressCycles,
                         ::testing::Values(nand::AddressCycles::Four, nand::AddressCycles::Five),
                         [](const auto& row) {
                             return row.param == nand::AddressCycles::Five ? "Five" : "Four";
                         });

// The board's chip takes four address cycles unless the build says otherwise.
static_assert(nand::kBoardAddressCycles == nand::AddressCycles::Four);

// Addresses past the chip would wrap round onto other pages (block 0 first).
struct RangeCase {
    const char* name;
    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
    // Results are widened to 64 bits so that calls returning 0 for failure and the block status
    // can share one table.
    std::function<int64_t()> call;
    int64_t expected;
};

class FmdBeyondTheChip : public ChipTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FmdBeyondTheChip, IsRefusedWithoutTouchingTheFlash) {
    const RangeCase& c = GetParam();
    // Marks page 0, where a wrapped address would land. An erase there would turn the zeros back
    // into 0xFF.
    std::memset(RawPage(0), 0x00, 2112);
    int64_t result = 0;
    QuietDebug quiet;
    const auto traffic = Traffic([&] { result = c.call(); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(RawPage(0)[0], 0x00);
    EXPECT_EQ(RawPage(0)[2111], 0x00);
    // A program over zeros would leave no trace in the page, so the bus is searched too: neither
    // 10, which starts a program, nor D0, which starts an erase, may be sent.
    EXPECT_EQ(std::count_if(traffic.begin(), traffic.end(),
                            [](const PortAccess& a) {
                                return a.kind == Kind::Command &&
                                       (a.value == 0x10 || a.value == 0xD0);
                            }),
              0);
}

// Two pages long because one row writes two sectors from it.
const std::vector<uint8_t>& RangePages() {
    static const auto pages = LcgBytes(2 * kNandPageSize, 18);
    return pages;
}

// Sector 65536 has zero in its two low row bytes and would address page 0. Block 0x04000000 times
// 64 is 2 to the power 32, which is 0 in 32 bits, so the check must come before the multiplication
// can wrap. The write of two sectors from 65535 is refused whole: even its first sector, which
// exists, is not programmed. A status query answers with the unknown status instead of 0, which
// would mean a good block.
INSTANTIATE_TEST_SUITE_P(
    Calls, FmdBeyondTheChip,
    ::testing::Values(
        RangeCase{"EraseBlock1024", [] { return int64_t{FMD_EraseBlock(1024)}; }, 0},
        RangeCase{"EraseHugeBlock", [] { return int64_t{FMD_EraseBlock(0x04000000)}; }, 0},
        RangeCase{"WriteSector65536",
                  [] { return int64_t{FMD_WriteSector(65536, RangePages().data(), nullptr, 1)}; },
                  0},
        RangeCase{"WriteRunningOffTheEnd",
                  [] { return int64_t{FMD_WriteSector(65535, RangePages().data(), nullptr, 2)}; },
                  0},
        RangeCase{"ReadSector65536",
                  [] {
                      std::vector<uint8_t> b(kNandPageSize);
                      return int64_t{FMD_ReadSector(65536, b.data(), nullptr, 1)};
                  },
                  0},
        RangeCase{"MarkHugeBlockBad", [] { return int64_t{MarkBlockBad(0x04000000)}; }, 0},
        RangeCase{"SetStatusOfHugeBlock",
                  [] { return int64_t{FMD_SetBlockStatus(0x04000000, 0x0A)}; }, 0},
        RangeCase{"StatusOfHugeBlock", [] { return int64_t{FMD_GetBlockStatus(0x04000000)}; },
                  BLOCK_STATUS_UNKNOWN}),
    qxtest::CaseName());

TEST(FmdWithoutChip, InitFailsWhenTheWindowCannotBeMapped) {
    platform::sim::RemoveSimulatedNand();
    nand::FmdDriver driver;
    QuietDebug quiet;
    EXPECT_EQ(driver.Init(), nullptr);
    std::vector<uint8_t> page(kNandPageSize);
    EXPECT_EQ(driver.ReadSector(0, page.data(), nullptr, 1), 0);
    EXPECT_EQ(driver.WriteSector(0, page.data(), nullptr, 1), 0);
    EXPECT_EQ(driver.EraseBlock(0), 0);
    EXPECT_EQ(driver.GetBlockStatus(0), BLOCK_STATUS_UNKNOWN);
    EXPECT_EQ(driver.MarkBlockBad(0), 0);
    EXPECT_FALSE(platform::sim::IsKernelMode());
}

// A window whose chip stops answering "ready" once `hung` is set; each status
// read of a hung chip takes a millisecond of device time.
class HangingPort : public platform::NandPort {
public:
    HangingPort(platform::NandPort& chip, platform::sim::ManualClock& clock)
        : chip_(chip), clock_(clock) {}
    // Left false until Init has run on the working chip, so that a test reaches the operation it
    // is about.
    bool hung = false;
    void WriteCommand(uint8_t c) override { chip_.WriteCommand(c); }
    void WriteAddress(uint8_t a) override { chip_.WriteAddress(a); }
    uint8_t ReadData8() override {
        if (!hung) {
            return chip_.ReadData8();
        }
        // Time moves as a result of polling, so the driver's 1000 ms limit is reached after about
        // a thousand reads and without real waiting. The 0x00 returned lacks the 0x40 that a ready
        // chip shows.
        clock_.Advance(1);
        return 0x00;
    }
    uint32_t ReadData32() override { return chip_.ReadData32(); }
    void WriteData8(uint8_t v) override { chip_.WriteData8(v); }
    void WriteData32(uint32_t v) override { chip_.WriteData32(v); }

private:
    platform::NandPort& chip_;
    platform::sim::ManualClock& clock_;
};

struct TimeoutCase {
    const char* name;
    friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
    std::function<int64_t(nand::FmdDriver&)> call;
    int64_t expected;
};

class FmdReadyWaitTimeout : public ChipTest, public ::testing::WithParamInterface<TimeoutCase> {
protected:
    platform::sim::ManualClock clock; // moved on by the hung chip's status reads
};

TEST_P(FmdReadyWaitTimeout, FailsTheOperationInsteadOfHanging) {
    const TimeoutCase& c = GetParam();
    HangingPort port(Chip(), clock);
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &port; });
    ASSERT_NE(driver.Init(), nullptr);
    port.hung = true;
    qxtest::DebugCapture capture;
    EXPECT_EQ(c.call(driver), c.expected);
    EXPECT_TRUE(capture.Contains("FMD: ERROR - NAND device not ready after 1000 ms"));
    EXPECT_FALSE(platform::sim::IsKernelMode());
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

const std::vector<uint8_t>& TimeoutPage() {
    static const auto page = LcgBytes(kNandPageSize, 19);
    return page;
}

// The Init row calls Init a second time, now on the hung chip, and expects null. The status query
// reports unknown and not 0, so a hung chip is not taken for one with good blocks.
INSTANTIATE_TEST_SUITE_P(
    Calls, FmdReadyWaitTimeout,
    ::testing::Values(
        TimeoutCase{"Init", [](nand::FmdDriver& d) { return int64_t{d.Init() != nullptr}; }, 0},
        TimeoutCase{"ReadSector",
                    [](nand::FmdDriver& d) {
                        std::vector<uint8_t> b(kNandPageSize);
                        return int64_t{d.ReadSector(4, b.data(), nullptr, 1)};
                    },
                    0},
        TimeoutCase{"SpareRead",
                    [](nand::FmdDriver& d) {
                        SectorInfo sector;
                        return int64_t{d.ReadSector(4, nullptr, &sector, 1)};
                    },
                    0},
        TimeoutCase{"WriteSector",
                    [](nand::FmdDriver& d) {
                        return int64_t{d.WriteSector(4, TimeoutPage().data(), nullptr, 1)};
                    },
                    0},
        TimeoutCase{"EraseBlock", [](nand::FmdDriver& d) { return int64_t{d.EraseBlock(4)}; }, 0},
        TimeoutCase{"GetBlockStatus",
                    [](nand::FmdDriver& d) { return int64_t{d.GetBlockStatus(4)}; },
                    BLOCK_STATUS_UNKNOWN},
        TimeoutCase{"MarkBlockBad", [](nand::FmdDriver& d) { return int64_t{d.MarkBlockBad(4)}; },
                    0},
        TimeoutCase{"SetBlockStatus",
                    [](nand::FmdDriver& d) { return int64_t{d.SetBlockStatus(4, 0x08)}; }, 0}),
    qxtest::CaseName());

// The image file is the flash: what one process writes, the next one reads.
TEST(FmdOnImage, SectorsWrittenSurviveReopeningTheImage) {
    qxtest::TestDevice device;
    const auto image = device.Root() / "nand.img";
    const auto pages = LcgBytes(2 * kNandPageSize, 20);
    std::string error;
    {
        auto chip = SimulatedNand::OpenImage(image, {}, error);
        ASSERT_TRUE(chip) << error;
        // Ownership moves to the installed device, so the local pointer is empty afterwards and
        // the chip lives until it is removed.
        platform::sim::InstallSimulatedNand(std::move(chip));
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        // Sectors 6407 and 6408, both in block 100, whose status is set next. The status write
        // must leave their data and codes alone.
        ASSERT_EQ(FMD_WriteSector(64 * 100 + 7, pages.data(), nullptr, 2), 1);
        ASSERT_EQ(FMD_SetBlockStatus(100, BLOCK_STATUS_RESERVED), 1);
        // Ends the first chip's life before the image is measured and opened again, as a process
        // that exits would.
        platform::sim::RemoveSimulatedNand();
    }
    EXPECT_EQ(std::filesystem::file_size(image), SimulatedNand::kImageSize);

    auto chip = SimulatedNand::OpenImage(image, {}, error);
    ASSERT_TRUE(chip) << error;
    platform::sim::InstallSimulatedNand(std::move(chip));
    // The driver must be initialised again, because the port it used before belonged to the chip
    // that was removed.
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    std::vector<uint8_t> back(2 * kNandPageSize);
    EXPECT_EQ(FMD_ReadSector(64 * 100 + 7, back.data(), nullptr, 2), 1);
    EXPECT_EQ(back, pages);
    EXPECT_EQ(FMD_GetBlockStatus(100), BLOCK_STATUS_RESERVED);
    // The neighbouring block is still unmarked, so the status was stored at its own place in the
    // image.
    EXPECT_EQ(FMD_GetBlockStatus(101), 0u);
    // The chip is installed for the whole process, so it is taken out again for the tests that
    // follow.
    platform::sim::RemoveSimulatedNand();
}

} // namespace
