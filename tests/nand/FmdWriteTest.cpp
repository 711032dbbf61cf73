// Programs and erases through the driver, and the writes that verify
// themselves: what lands on the chip and what a read-back makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "platform/sim/NandFaults.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;

TEST_F(FmdOnChip, WrittenSectorReadsBackWithTheSpareLayout) {
    const auto page = LcgBytes(kNandPageSize, 1);
    SectorInfo info;
    info.reserved1 = 0x12345678;
    info.oemReserved = 0xFE;
    info.reserved2 = 0xABCD;
    ASSERT_EQ(FMD_WriteSector(130, page.data(), &info, 1), 1);

    const uint8_t* raw = RawPage(130);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + kNandPageSize), page);
    const std::vector<uint8_t> spare(raw + kSpareColumn, raw + kSpareColumn + 8);
    EXPECT_EQ(spare, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xCD, 0xAB}));
    EXPECT_EQ(std::vector<uint8_t>(raw + kCodeColumn, raw + kCodeColumn + 12),
              CodesOf(page.data()));
    EXPECT_EQ(std::vector<uint8_t>(raw + kCodeColumn + 12, raw + 2112),
              std::vector<uint8_t>(2112 - kCodeColumn - 12, 0xFF));

    OffsetBuffer back(0);
    SectorInfo infoBack;
    ASSERT_EQ(FMD_ReadSector(130, back.data(), &infoBack, 1), 1);
    EXPECT_EQ(back.bytes(), page);
    EXPECT_EQ(std::memcmp(&infoBack, &info, sizeof info), 0);
}

TEST_F(FmdOnChip, WriteWithoutSpareLeavesTheSectorInfoErased) {
    const auto page = LcgBytes(kNandPageSize, 2);
    ASSERT_EQ(FMD_WriteSector(7, page.data(), nullptr, 1), 1);
    const uint8_t* raw = RawPage(7);
    EXPECT_EQ(std::vector<uint8_t>(raw + kSpareColumn, raw + kSpareColumn + 8),
              std::vector<uint8_t>(8, 0xFF));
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

TEST_F(FmdOnChip, WriteWithBothBuffersNullFailsAndSendsNothing) {
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_WriteSector(3, nullptr, nullptr, 1); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(traffic.empty());
}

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

TEST_F(FmdOnChip, EraseFailureIsReported) {
    Chip().Faults().eraseFails = {8};
    EXPECT_EQ(FMD_EraseBlock(8), 0);
    EXPECT_EQ(FMD_EraseBlock(9), 1);
}

// The board's line does not reach this chip, so it stays write-protected.
TEST_F(FmdOnChip, WriteProtectedChipNeitherErasesNorPrograms) {
    auto unwired = SimulatedNand::CreateInMemory();
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return unwired.get(); });
    ASSERT_NE(driver.Init(), nullptr);
    const auto page = LcgBytes(kNandPageSize, 11);
    std::memset(unwired->Page(64 * 4 + 1), 0x00, 100);

    EXPECT_EQ(driver.EraseBlock(4), 0);
    EXPECT_EQ(unwired->Page(64 * 4 + 1)[0], 0x00);
    EXPECT_EQ(driver.WriteSector(64 * 4 + 2, page.data(), nullptr, 1), 1);
    EXPECT_EQ(std::vector<uint8_t>(unwired->Page(64 * 4 + 2), unwired->Page(64 * 4 + 2) + 2112),
              std::vector<uint8_t>(2112, 0xFF));
    OffsetBuffer back(0);
    ASSERT_EQ(driver.ReadSector(64 * 4 + 2, back.data(), nullptr, 1), 1);
    EXPECT_NE(back.bytes(), page); // the callers' read-back finds it
    EXPECT_TRUE(unwired->Errors().empty());
}

// A filled page read back after damage: the data as a plain read leaves it, and
// Filled only when the page came back whole with no code differing.
struct FilledReadCase {
    const char* name;
    friend void PrintTo(const FilledReadCase& c, std::ostream* os) { *os << c.name; }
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
    for (const size_t offset : {0, 1}) {
        SCOPED_TRACE(offset);
        OffsetBuffer plain(offset);
        static_cast<void>(FMD_ReadSector(kSector, plain.data(), nullptr, 1)); // damaged or not
        OffsetBuffer filled(offset);
        EXPECT_EQ(ReadFilledSector(kSector, filled.data(), 0xAA), c.result);
        EXPECT_EQ(filled.bytes(), plain.bytes());
    }
}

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
    std::vector<platform::sim::ReadFlip> flips;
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
        InstallChip({});
        Chip().Faults().readFlips = c.flips;
        for (platform::sim::ReadFlip& flip : Chip().Faults().readFlips) {
            flip.page = kSector;
        }
        if (c.programFails) {
            Chip().Faults().programFails = {kSector};
        }
        return Traffic(action);
    };
    OffsetBuffer plain(0);
    int32_t plainRead = -1;
    const auto plainTraffic = onFreshChip([&] {
        EXPECT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
        plainRead = FMD_ReadSector(kSector, plain.data(), nullptr, 1);
    });
    OffsetBuffer back(0);
    VerifiedWrite result = VerifiedWrite::Failed;
    const auto traffic =
        onFreshChip([&] { result = WriteVerifiedSector(kSector, page.data(), back.data()); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(result == VerifiedWrite::Failed, plainRead == 0);
    EXPECT_EQ(traffic, plainTraffic);
    if (result != VerifiedWrite::Failed) {
        EXPECT_EQ(back.bytes(), plain.bytes());
    }
}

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

TEST_F(FmdOnChip, VerifiedWriteRefusesMissingBuffersAndSectorsOffTheChip) {
    const auto page = LcgBytes(kNandPageSize, 12);
    OffsetBuffer back(0);
    QuietDebug quiet;
    EXPECT_EQ(WriteVerifiedSector(50, nullptr, back.data()), VerifiedWrite::Failed);
    EXPECT_EQ(WriteVerifiedSector(50, page.data(), nullptr), VerifiedWrite::Failed);
    EXPECT_EQ(WriteVerifiedSector(kNandBlockCount * kNandPagesPerBlock, page.data(), back.data()),
              VerifiedWrite::Failed);
}

} // namespace

// Programs through the one write path, and what their record gives a read-back
// of the last sector.
struct WriteRecordCase {
    const char* name;
    friend void PrintTo(const WriteRecordCase& c, std::ostream* os) { *os << c.name; }
    uint32_t sector;
    uint32_t count;
    enum class Data { Pages, Filled, SpareOnly } data;
    bool written;
};

class FmdWriteRecord : public ChipTest, public ::testing::WithParamInterface<WriteRecordCase> {};

TEST_P(FmdWriteRecord, GivesTheLastSectorWithTheCodesSent) {
    const WriteRecordCase& c = GetParam();
    nand::FmdDriver& driver = nand::ProcessFmdDriver();
    const auto pages = LcgBytes(size_t{c.count} * kNandPageSize, 21);
    const std::vector<uint8_t> filled(kNandPageSize, 0x5A);
    SectorInfo info;
    info.oemReserved = 0xFE;
    nand::SectorWriteRequest request{c.sector, c.count};
    if (c.data == WriteRecordCase::Data::Pages) {
        request.data = nand::SectorContent::Pages(pages.data());
    } else if (c.data == WriteRecordCase::Data::Filled) {
        request.data = driver.Filled(0x5A);
    } else {
        request.spare = &info;
    }
    QuietDebug quiet;
    const nand::SectorWriteResult result = driver.Write(request);
    ASSERT_EQ(result.written, c.written);
    const nand::SectorContent last = result.Programmed();
    if (!c.written || c.data == WriteRecordCase::Data::SpareOnly) {
        EXPECT_FALSE(last.Given());
        return;
    }

    const uint32_t lastSector = c.sector + c.count - 1;
    const uint8_t* lastPage = c.data == WriteRecordCase::Data::Pages
                                  ? pages.data() + size_t{c.count - 1} * kNandPageSize
                                  : filled.data();
    for (uint32_t i = 0; i < c.count; ++i) {
        const uint8_t* page = c.data == WriteRecordCase::Data::Pages
                                  ? pages.data() + size_t{i} * kNandPageSize
                                  : filled.data();
        EXPECT_EQ(std::memcmp(RawPage(c.sector + i), page, kNandPageSize), 0) << i;
        EXPECT_EQ(std::vector<uint8_t>(RawPage(c.sector + i) + kCodeColumn,
                                       RawPage(c.sector + i) + kCodeColumn + 12),
                  CodesOf(page))
            << i;
    }
    ASSERT_NE(last.codes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(last.codes, last.codes + 12), CodesOf(lastPage));
    // A read of the last sector expecting it finds it so.
    OffsetBuffer back(0);
    const nand::SectorReadResult read = driver.Read({lastSector, 1, back.data(), nullptr, last});
    EXPECT_TRUE(read.readable);
    EXPECT_TRUE(read.asExpected);
    EXPECT_FALSE(read.codesDiffered);
    EXPECT_EQ(std::memcmp(back.data(), lastPage, kNandPageSize), 0);
}

using Data = WriteRecordCase::Data;
INSTANTIATE_TEST_SUITE_P(
    Writes, FmdWriteRecord,
    ::testing::Values(WriteRecordCase{"OnePage", 90, 1, Data::Pages, true},
                      WriteRecordCase{"RunOfPages", 126, 3, Data::Pages, true},
                      WriteRecordCase{"RunOfFilled", 200, 3, Data::Filled, true},
                      WriteRecordCase{"SpareOnly", 300, 1, Data::SpareOnly, true},
                      WriteRecordCase{"OffTheChip", kNandBlockCount * 64 - 1, 2, Data::Pages,
                                      false}),
    qxtest::CaseName());
