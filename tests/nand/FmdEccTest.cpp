// The error codes through the driver: pages damaged behind its back, and
// bits that flip as the chip is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "nand/Fmd.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;

// A stored page damaged behind the driver's back, and what a read makes of it.
struct DamageCase {
    const char* name;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::pair<uint32_t, uint8_t>> flips; // column, bit mask
    int32_t result;
    bool dataAsWritten;
    const char* logged;
};

class FmdReadOfDamagedPage : public ChipTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(FmdReadOfDamagedPage, GivesTheExpectedResult) {
    const DamageCase& c = GetParam();
    constexpr uint32_t kSector = 64 * 9 + 4;
    const auto page = LcgBytes(kNandPageSize, 4);
    ASSERT_EQ(FMD_WriteSector(kSector, page.data(), nullptr, 1), 1);
    for (const auto& [column, mask] : c.flips) {
        RawPage(kSector)[column] ^= mask;
    }
    auto damaged = page;
    for (const auto& [column, mask] : c.flips) {
        if (column < kNandPageSize) {
            damaged[column] ^= mask;
        }
    }

    OffsetBuffer data(0);
    qxtest::DebugCapture capture;
    EXPECT_EQ(FMD_ReadSector(kSector, data.data(), nullptr, 1), c.result);
    EXPECT_EQ(data.bytes(), c.dataAsWritten ? page : damaged);
    EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    EXPECT_TRUE(capture.Contains("FMD: ERROR - ECC Values are different! pbECC = 0x"));
    // The flash is not rewritten by a correction.
    EXPECT_EQ(std::memcmp(RawPage(kSector), damaged.data(), kNandPageSize), 0);
}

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

TEST_F(FmdOnChip, ChipReadFlipsAreCorrectedOrFail) {
    const auto page = LcgBytes(kNandPageSize, 6);
    ASSERT_EQ(FMD_WriteSector(40, page.data(), nullptr, 1), 1);
    QuietDebug quiet;
    OffsetBuffer data(0);
    Chip().Faults().readFlips = {{40, 2, 1, false}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 1);
    EXPECT_EQ(data.bytes(), page);
    Chip().Faults().readFlips = {{40, 1, 2, false}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 0);
    Chip().Faults().readFlips = {{40, 3, 2, true}};
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 0);
    EXPECT_EQ(FMD_ReadSector(40, data.data(), nullptr, 1), 1);
    EXPECT_EQ(data.bytes(), page);
}

TEST_F(FmdOnChip, OddBufferCorrectsLikeAnAlignedOne) {
    const auto page = LcgBytes(kNandPageSize, 16);
    ASSERT_EQ(FMD_WriteSector(51, page.data(), nullptr, 1), 1);
    RawPage(51)[1500] ^= 0x08;
    OffsetBuffer back(3);
    QuietDebug quiet;
    EXPECT_EQ(FMD_ReadSector(51, back.data(), nullptr, 1), 1);
    EXPECT_EQ(back.bytes(), page);
}

} // namespace
