// Reads through the driver: data and SectorInfo records into the caller's
// buffers, runs of sectors, buffers of any alignment, and what a read tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "platform/sim/NandFaults.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;
using Kind = PortAccess::Kind;

TEST_F(FmdOnChip, ErasedSectorReadsClean) {
    OffsetBuffer data(0);
    SectorInfo info;
    info.badBlock = 0;
    qxtest::DebugCapture capture;
    ASSERT_EQ(FMD_ReadSector(5, data.data(), &info, 1), 1);
    EXPECT_EQ(data.bytes(), std::vector<uint8_t>(kNandPageSize, 0xFF));
    EXPECT_EQ(info.reserved1, 0xFFFFFFFFu);
    EXPECT_EQ(info.oemReserved, 0xFF);
    EXPECT_EQ(info.badBlock, 0xFF);
    EXPECT_EQ(info.reserved2, 0xFFFF);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FmdOnChip, ConsecutiveSectorsMoveThroughOneBuffer) {
    constexpr uint32_t kCount = 3;
    const auto pages = LcgBytes(kCount * kNandPageSize, 3);
    std::vector<SectorInfo> infos(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        infos[i].reserved1 = i;
    }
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

// The checked read tells a page that needed its codes apart from a clean one:
// the flash steps rewrite a region whose content matches only after correction.
TEST_F(FmdOnChip, CheckedReadTellsCleanCorrectedAndFailed) {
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
    RawPage(43)[kCodeColumn] ^= 0x04; // one bit of a stored code
    EXPECT_EQ(ReadSectorChecked(43, data.data()), SectorRead::Corrected);
    Chip().Faults().readFlips = {{41, 1, 2, false}};
    EXPECT_EQ(ReadSectorChecked(41, data.data()), SectorRead::Failed);
    EXPECT_EQ(ReadSectorChecked(kNandBlockCount * kNandPagesPerBlock, data.data()),
              SectorRead::Failed);
}

TEST_F(FmdOnChip, SpareOnlyReadGivesTheRecordAndNeverFails) {
    RawPage(77)[nand::kBadBlockColumn] = 0x12;
    RawPage(77)[kCodeColumn] = 0x00; // a wrong code is not looked at without data
    SectorInfo info;
    EXPECT_EQ(FMD_ReadSector(77, nullptr, &info, 1), 1);
    EXPECT_EQ(info.badBlock, 0x12);
}

TEST_F(FmdOnChip, ReadWithBothBuffersNullTransfersNothing) {
    EXPECT_EQ(FMD_ReadSector(3, nullptr, nullptr, 1), 1);
    EXPECT_EQ(Chip().Counters().bytesRead, 0u);
}

class FmdBufferAlignment : public ChipTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FmdBufferAlignment, GivesTheSameBytesWithTheRightAccessWidth) {
    const size_t offset = GetParam();
    const bool aligned = offset % 4 == 0;
    const auto page = LcgBytes(kNandPageSize, 15);
    OffsetBuffer source(offset);
    source.Fill(page);
    const auto write =
        Traffic([&] { EXPECT_EQ(FMD_WriteSector(50, source.data(), nullptr, 1), 1); });
    EXPECT_EQ(std::memcmp(RawPage(50), page.data(), kNandPageSize), 0);
    EXPECT_EQ(std::vector<uint8_t>(RawPage(50) + kCodeColumn, RawPage(50) + kCodeColumn + 12),
              CodesOf(page.data()));
    const auto count = [](const std::vector<PortAccess>& t, Kind kind) {
        return std::count_if(t.begin(), t.end(),
                             [&](const PortAccess& a) { return a.kind == kind; });
    };
    EXPECT_EQ(count(write, Kind::Write32), aligned ? 512 : 0);
    EXPECT_EQ(count(write, Kind::Write8), aligned ? 20 : 2048 + 20);

    OffsetBuffer back(offset);
    const auto read = Traffic([&] { EXPECT_EQ(FMD_ReadSector(50, back.data(), nullptr, 1), 1); });
    EXPECT_EQ(back.bytes(), page);
    EXPECT_EQ(count(read, Kind::Read32), aligned ? 512 : 0);
    EXPECT_EQ(count(read, Kind::Read8), (aligned ? 0 : 2048) + 8 + 20);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FmdBufferAlignment, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& row) { return "Offset" + std::to_string(row.param); });

} // namespace

// A run of three sectors read through the one read path: what the record says
// of the whole run, whichever of its sectors the trouble is in.
struct RunReadCase {
    const char* name;
    friend void PrintTo(const RunReadCase& c, std::ostream* os) { *os << c.name; }
    std::vector<platform::sim::ReadFlip> flips; // pages counted from the run's first
    uint8_t middleValue;                        // the second sector's bytes (the others 0xAA)
    enum class Expect { Nothing, Filled, ContentWithoutCodes, FilledSpareOnly } expect;
    nand::SectorReadResult result;
    bool thirdRead; // the third sector's data reached the buffer
};

class FmdReadOfARun : public ChipTest, public ::testing::WithParamInterface<RunReadCase> {};

TEST_P(FmdReadOfARun, TellsOfEverySectorOfTheRun) {
    const RunReadCase& c = GetParam();
    constexpr uint32_t kFirst = 64 * 11 + 2;
    nand::FmdDriver& driver = nand::ProcessFmdDriver();
    std::vector<uint8_t> pages(3 * kNandPageSize, 0xAA);
    std::fill_n(pages.begin() + kNandPageSize, kNandPageSize, c.middleValue);
    ASSERT_EQ(FMD_WriteSector(kFirst, pages.data(), nullptr, 3), 1);
    Chip().Faults().readFlips = c.flips;
    for (platform::sim::ReadFlip& flip : Chip().Faults().readFlips) {
        flip.page += kFirst;
    }

    nand::SectorContent expected;
    if (c.expect == RunReadCase::Expect::Filled ||
        c.expect == RunReadCase::Expect::FilledSpareOnly) {
        expected = driver.Filled(0xAA);
    } else if (c.expect == RunReadCase::Expect::ContentWithoutCodes) {
        expected = nand::SectorContent::Pages(pages.data());
    }
    const bool spareOnly = c.expect == RunReadCase::Expect::FilledSpareOnly;
    std::vector<uint8_t> back(3 * kNandPageSize, 0x00);
    std::vector<SectorInfo> infos(3);
    QuietDebug quiet;
    const nand::SectorReadResult result =
        driver.Read({kFirst, 3, spareOnly ? nullptr : back.data(), infos.data(), expected});
    EXPECT_EQ(result.readable, c.result.readable);
    EXPECT_EQ(result.codesDiffered, c.result.codesDiffered);
    EXPECT_EQ(result.asExpected, c.result.asExpected);
    if (!spareOnly) {
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + kNandPageSize, pages.begin()));
        EXPECT_EQ(std::equal(back.begin() + 2 * kNandPageSize, back.end(),
                             pages.begin() + 2 * kNandPageSize),
                  c.thirdRead);
    }
}

using Expect = RunReadCase::Expect;
INSTANTIATE_TEST_SUITE_P(
    Runs, FmdReadOfARun,
    ::testing::Values(
        RunReadCase{"Clean", {}, 0xAA, Expect::Nothing, {true, false, false}, true},
        RunReadCase{"MiddleCorrected",
                    {{1, 2, 1, false}},
                    0xAA,
                    Expect::Nothing,
                    {true, true, false},
                    true},
        RunReadCase{
            "MiddleLost", {{1, 2, 2, false}}, 0xAA, Expect::Nothing, {false, true, false}, false},
        RunReadCase{"AllAsExpected", {}, 0xAA, Expect::Filled, {true, false, true}, true},
        RunReadCase{"MiddleOtherValue", {}, 0x55, Expect::Filled, {true, false, false}, true},
        // A chunk that needed its codes did not come back as expected.
        RunReadCase{
            "FirstCorrected", {{0, 0, 1, false}}, 0xAA, Expect::Filled, {true, true, false}, true},
        // Content with no codes is nothing to go by: every chunk is coded.
        RunReadCase{"ContentWithoutCodes",
                    {},
                    0xAA,
                    Expect::ContentWithoutCodes,
                    {true, false, false},
                    true},
        RunReadCase{"SpareOnlyComparesNothing",
                    {},
                    0xAA,
                    Expect::FilledSpareOnly,
                    {true, false, false},
                    true}),
    qxtest::CaseName());
