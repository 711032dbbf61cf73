// The driver's traffic on the latch window, access by access: reads, programs,
// erases, the address cycles, the write-protect line, and addresses the chip
// does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;
using Kind = PortAccess::Kind;

// The read traffic of one sector with data and no spare record.
std::vector<PortAccess> ExpectedReadTraffic(uint32_t row, const uint8_t* raw) {
    std::vector<PortAccess> t = {{Kind::Command, 0xFF}};
    for (uint32_t k = 0; k < 4; ++k) {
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
    t.insert(t.end(), {{Kind::Command, 0x05},
                       {Kind::Address, 0x00},
                       {Kind::Address, 0x08},
                       {Kind::Command, 0xE0}});
    for (uint32_t i = 0; i < 20; ++i) {
        t.push_back({Kind::Read8, raw[kSpareColumn + i]});
    }
    return t;
}

std::vector<PortAccess> ExpectedProgramTraffic(uint32_t row, const uint8_t* data,
                                               const uint8_t* info) {
    std::vector<PortAccess> t = {{Kind::Command, 0x80},
                                 {Kind::Address, 0x00},
                                 {Kind::Address, 0x00},
                                 {Kind::Address, row & 0xFF},
                                 {Kind::Address, row >> 8}};
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t i = 0; i < 512; i += 4) {
            t.push_back({Kind::Write32, Word(data + 512 * k + i)});
        }
        t.insert(t.end(),
                 {{Kind::Command, 0x85}, {Kind::Address, 0x00}, {Kind::Address, 2 * (k + 1)}});
    }
    t.insert(t.end(), {{Kind::Command, 0x85}, {Kind::Address, 0x00}, {Kind::Address, 0x08}});
    for (uint32_t i = 0; i < 8; ++i) {
        t.push_back({Kind::Write8, info[i]});
    }
    for (uint8_t code : CodesOf(data)) {
        t.push_back({Kind::Write8, code});
    }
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
    const auto traffic =
        Traffic([&] { EXPECT_EQ(FMD_WriteSector(kSector, data.data(), &info, 1), 1); });
    EXPECT_EQ(traffic, ExpectedProgramTraffic(kSector, data.data(),
                                              reinterpret_cast<const uint8_t*>(&info)));
}

TEST_F(FmdOnChip, PageReadTrafficIsInOrder) {
    constexpr uint32_t kSector = 0x0305;
    const auto page = LcgBytes(kNandPageSize, 14);
    ASSERT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
    OffsetBuffer data(0);
    const auto traffic =
        Traffic([&] { EXPECT_EQ(FMD_ReadSector(kSector, data.data(), nullptr, 1), 1); });
    EXPECT_EQ(traffic, ExpectedReadTraffic(kSector, RawPage(kSector)));
}

// The block test's filled pages go over the bus exactly as plain pages of the
// same bytes from an aligned buffer, and read back telling whether they held.
TEST_F(FmdOnChip, FilledSectorTrafficIsThatOfAPlainPage) {
    const SectorInfo erased;
    for (const uint8_t value : {0xAA, 0x55, 0x00}) {
        SCOPED_TRACE(int{value});
        const uint32_t sector = 0x0400 + value;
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

TEST_F(FmdOnChip, SpareOnlyTrafficIsInOrder) {
    SectorInfo info;
    info.badBlock = 0x00;
    const auto write = Traffic([&] { EXPECT_EQ(FMD_WriteSector(0x0140, nullptr, &info, 1), 1); });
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

    const auto read = Traffic([&] { EXPECT_EQ(FMD_ReadSector(0x0140, nullptr, &info, 1), 1); });
    expected = {{Kind::Command, 0xFF}};
    for (int k = 0; k < 4; ++k) {
        expected.insert(expected.end(), {{Kind::Command, 0x70}, {Kind::Read8, 0x40}});
    }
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
    const auto traffic = Traffic([&] { EXPECT_EQ(FMD_EraseBlock(0x123), 1); });
    const uint32_t row = 0x123 * 64;
    EXPECT_EQ(traffic, (std::vector<PortAccess>{{Kind::Command, 0x60},
                                                {Kind::Address, row & 0xFF},
                                                {Kind::Address, row >> 8},
                                                {Kind::Command, 0xD0},
                                                {Kind::Command, 0x70},
                                                {Kind::Read8, 0x40}}));
}

TEST_F(FmdOnChip, CountZeroReadSendsOnlyTheReset) {
    OffsetBuffer data(0);
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_ReadSector(0, data.data(), nullptr, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(traffic, (std::vector<PortAccess>{{Kind::Command, 0xFF}}));
}

TEST_F(FmdOnChip, CountZeroWriteSendsNothing) {
    const auto page = LcgBytes(kNandPageSize, 9);
    int32_t result = -1;
    const auto traffic = Traffic([&] { result = FMD_WriteSector(0, page.data(), nullptr, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(traffic.empty());
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

class FmdAddressCycles : public ChipTest,
                         public ::testing::WithParamInterface<nand::AddressCycles> {};

TEST_P(FmdAddressCycles, AddressesEveryPageWithTheRowBytes) {
    const nand::AddressCycles cycles = GetParam();
    const size_t rowBytes = cycles == nand::AddressCycles::Five ? 3 : 2;
    nand::FmdDriver driver(cycles);
    ASSERT_NE(driver.Init(), nullptr);
    constexpr uint32_t kSector = 0xFFC1; // block 1023, page 1
    const auto page = LcgBytes(kNandPageSize, 17);

    const auto program =
        Traffic([&] { EXPECT_EQ(driver.WriteSector(kSector, page.data(), nullptr, 1), 1); });
    std::vector<PortAccess> address(program.begin() + 1, program.begin() + 3 + rowBytes);
    std::vector<PortAccess> expected = {
        {Kind::Address, 0x00}, {Kind::Address, 0x00}, {Kind::Address, 0xC1}, {Kind::Address, 0xFF}};
    if (rowBytes == 3) {
        expected.push_back({Kind::Address, 0x00});
    }
    EXPECT_EQ(address, expected);
    EXPECT_EQ(std::memcmp(RawPage(kSector), page.data(), kNandPageSize), 0);

    OffsetBuffer back(0);
    EXPECT_EQ(driver.ReadSector(kSector, back.data(), nullptr, 1), 1);
    EXPECT_EQ(back.bytes(), page);

    const auto erase = Traffic([&] { EXPECT_EQ(driver.EraseBlock(1023), 1); });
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

TEST_F(FmdOnChip, WriteProtectLineIsLowAfterEveryCall) {
    const auto page = LcgBytes(kNandPageSize, 10);
    std::vector<uint32_t> levelsAtAccess;
    platform::sim::SimulatedNand& chip = Chip();
    ObservedPort observed(chip, [&] { levelsAtAccess.push_back(chip.WriteProtectLevel()); });
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &observed; });
    ASSERT_NE(driver.Init(), nullptr);
    levelsAtAccess.clear();
    ASSERT_EQ(driver.WriteSector(1, page.data(), nullptr, 1), 1);
    ASSERT_EQ(driver.EraseBlock(2), 1);
    // Every access of a program or erase happens with the line high; after the
    // call it is low again.
    EXPECT_EQ(std::count(levelsAtAccess.begin(), levelsAtAccess.end(), 0u), 0);
    EXPECT_EQ(chip.WriteProtectLevel(), 0u);
}

TEST_F(FmdOnChip, SetGpioLevelDrivesTheWriteProtectLine) {
    EXPECT_EQ(SetGpioLevel(kNandGpioWriteProtect, 1), 1);
    EXPECT_EQ(Chip().WriteProtectLevel(), 1u);
    EXPECT_EQ(SetGpioLevel(kNandGpioWriteProtect, 0), 1);
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
    EXPECT_EQ(SetGpioLevel(135, 1), 0);
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

// Addresses past the chip would wrap round onto other pages (block 0 first).
struct RangeCase {
    const char* name;
    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
    std::function<int64_t()> call;
    int64_t expected;
};

class FmdBeyondTheChip : public ChipTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FmdBeyondTheChip, IsRefusedWithoutTouchingTheFlash) {
    const RangeCase& c = GetParam();
    std::memset(RawPage(0), 0x00, 2112);
    int64_t result = 0;
    QuietDebug quiet;
    const auto traffic = Traffic([&] { result = c.call(); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(RawPage(0)[0], 0x00);
    EXPECT_EQ(RawPage(0)[2111], 0x00);
    EXPECT_EQ(std::count_if(traffic.begin(), traffic.end(),
                            [](const PortAccess& a) {
                                return a.kind == Kind::Command &&
                                       (a.value == 0x10 || a.value == 0xD0);
                            }),
              0);
}

const std::vector<uint8_t>& RangePages() {
    static const auto pages = LcgBytes(2 * kNandPageSize, 18);
    return pages;
}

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

} // namespace
