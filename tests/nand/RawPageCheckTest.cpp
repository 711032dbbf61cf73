// The raw-page check against the driver: for every kind of damage, what
// CheckRawPage says of a raw page is what a read of that page through the
// driver gives (nandtool and the campaigns judge pages with the check).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nand/Fmd.h"
#include "nand/PageLayout.h"
#include "nand/RawPageCheck.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;
using nand::ChunkState;

constexpr uint32_t kPage = 70;

struct Damage {
    uint32_t column; // in the raw page
    uint8_t mask;    // the bits flipped
};

struct RawCheckCase {
    const char* name;
    bool programmed; // else the page stays erased
    std::vector<Damage> damage;
    ChunkState states[nand::kChunksPerSector];
    bool readable;
    bool erased = false; // what the check says of the damaged page
};

const RawCheckCase kRawCheckCases[] = {
    {"Clean", true, {}, {}, true},
    {"DataBitInChunk2",
     true,
     {{nand::ChunkColumn(2) + 300, 0x20}},
     {ChunkState::Clean, ChunkState::Clean, ChunkState::Corrected, ChunkState::Clean},
     true},
    // The data is intact: the driver delivers it.
    {"CodeBitOfChunk0",
     true,
     {{nand::CodeRegion(0).Column() + 1, 0x08}},
     {ChunkState::CodeError, ChunkState::Clean, ChunkState::Clean, ChunkState::Clean},
     true},
    {"TwoDataBitsInChunk1",
     true,
     {{nand::ChunkColumn(1) + 3, 0x01}, {nand::ChunkColumn(1) + 400, 0x40}},
     {ChunkState::Clean, ChunkState::Uncorrectable, ChunkState::Clean, ChunkState::Clean},
     false},
    {"CodeBitBesideAnUncorrectableChunk",
     true,
     {{nand::CodeRegion(0).Column(), 0x80},
      {nand::ChunkColumn(3) + 10, 0x02},
      {nand::ChunkColumn(3) + 11, 0x02}},
     {ChunkState::CodeError, ChunkState::Clean, ChunkState::Clean, ChunkState::Uncorrectable},
     false},
    // The block marks lie outside the codes: an erased page stays erased.
    {"ErasedWithBlockMarks",
     false,
     {{nand::kBadBlockColumn, 0xFF}, {nand::kOemFlagsColumn, 0x03}},
     {},
     true,
     true},
    {"ErasedWithACodeBit",
     false,
     {{nand::CodeRegion(3).Column() + 2, 0x10}},
     {ChunkState::Clean, ChunkState::Clean, ChunkState::Clean, ChunkState::CodeError},
     true},
};

class RawPageCheckTest : public ChipTest, public testing::WithParamInterface<RawCheckCase> {};

TEST_P(RawPageCheckTest, SaysWhatAReadThroughTheDriverGives) {
    const RawCheckCase& c = GetParam();
    const std::vector<uint8_t> data =
        c.programmed ? LcgBytes(kNandPageSize, 25) : std::vector<uint8_t>(kNandPageSize, 0xFF);
    if (c.programmed) {
        ASSERT_EQ(FMD_WriteSector(kPage, data.data(), nullptr, 1), 1);
    }
    for (const Damage& d : c.damage) {
        RawPage(kPage)[d.column] ^= d.mask;
    }
    const std::vector<uint8_t> raw(RawPage(kPage), RawPage(kPage) + nand::kRawPageSize);

    QuietDebug quiet;
    const nand::PageCheck check = nand::CheckRawPage(RawPage(kPage));
    EXPECT_EQ(std::vector<uint8_t>(RawPage(kPage), RawPage(kPage) + nand::kRawPageSize), raw)
        << "the check changed the page";
    EXPECT_EQ(check.erased, c.erased);
    for (uint32_t k = 0; k < nand::kChunksPerSector; ++k) {
        EXPECT_EQ(check.chunks[k].state, c.states[k]) << "chunk " << k;
    }
    EXPECT_EQ(check.Readable(), c.readable);

    std::vector<uint8_t> read(kNandPageSize);
    EXPECT_EQ(FMD_ReadSector(kPage, read.data(), nullptr, 1), c.readable ? 1 : 0);
    if (c.readable) {
        EXPECT_EQ(read, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RawPageCheckTest, testing::ValuesIn(kRawCheckCases),
                         qxtest::CaseName());

// A corrected chunk names the byte and bit that were wrong.
TEST(RawPageCheck, ACorrectedChunkNamesTheWrongBit) {
    std::vector<uint8_t> raw(nand::kRawPageSize, 0xFF);
    const std::vector<uint8_t> data = LcgBytes(kNandPageSize, 3);
    std::copy(data.begin(), data.end(), raw.begin());
    const std::vector<uint8_t> codes = CodesOf(data.data());
    std::copy(codes.begin(), codes.end(), raw.begin() + nand::kCodeColumn);
    raw[nand::ChunkColumn(1) + 511] ^= 0x04;
    const nand::ChunkCheck corrected = nand::CheckRawPage(raw.data()).chunks[1];
    EXPECT_EQ(corrected, (nand::ChunkCheck{ChunkState::Corrected, 511, 2}));
}

} // namespace
