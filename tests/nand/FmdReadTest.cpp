// Reads through the driver: data and SectorInfo records into the caller's
// buffers, runs of sectors, buffers of any alignment, and what a read tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nand/Fmd.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"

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
    const auto write = Traffic([&] { FMD_WriteSector(50, source.data(), nullptr, 1); });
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
    const auto read = Traffic([&] { FMD_ReadSector(50, back.data(), nullptr, 1); });
    EXPECT_EQ(back.bytes(), page);
    EXPECT_EQ(count(read, Kind::Read32), aligned ? 512 : 0);
    EXPECT_EQ(count(read, Kind::Read8), (aligned ? 0 : 2048) + 8 + 20);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FmdBufferAlignment, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& row) { return "Offset" + std::to_string(row.param); });

} // namespace
