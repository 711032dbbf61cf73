// The zip CRC-32 gives zlib's values for every length, alignment and running
// value, on both sides of the lengths of one step.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ZipCrc32.h"
#include "tests/support/TestNames.h"
#include "tools/common/Lcg.h"

namespace {

struct CrcCase {
    const char* name;
    std::vector<uint8_t> data;
};

// Each buffer is longer than the furthest byte the tests reach: offset 15 plus length 65537 is
// 65552, below 70000.
const CrcCase kCases[] = {
    {"Random", tools::LcgBytes(70000, 1)},
    {"Zeros", std::vector<uint8_t>(70000, 0x00)},
    {"Ones", std::vector<uint8_t>(70000, 0xFF)},
};

void PrintTo(const CrcCase& c, std::ostream* out) {
    *out << c.name;
}

class ZipCrc32Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(ZipCrc32Test, MatchesZlibForEveryLengthAndOffset) {
    const std::vector<uint8_t>& data = GetParam().data;
    // Lengths sit on and beside multiples of 16, 64 and 256, so whole blocks, a lone tail and both
    // together are met; length 0 must return the start value unchanged.
    const size_t lengths[] = {0,   1,   3,   4,   15,  16,   63,   64,    65,
                              255, 256, 257, 319, 320, 1000, 4096, 16384, 65537};
    for (size_t offset : {0, 1, 3, 8, 15}) {
        for (size_t length : lengths) {
            // The running value is a finished CRC as zlib takes it, so both functions get it as
            // is, with no inversion by the caller.
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE("offset " + std::to_string(offset) + " length " +
                             std::to_string(length) + " start " + std::to_string(start));
                const uint8_t* p = data.data() + offset;
                EXPECT_EQ(ZipCrc32(start, p, length), crc32(start, p, static_cast<uInt>(length)));
            }
        }
    }
}

TEST_P(ZipCrc32Test, PiecesChainLikeOneRun) {
    const std::vector<uint8_t>& data = GetParam().data;
    uint32_t crc = 0;
    // 70000 is 90 times 777 plus 70, so the last piece has 70 bytes and min keeps it inside the
    // buffer. The odd step also gives neighbouring pieces different alignments.
    for (size_t at = 0; at < data.size(); at += 777) {
        crc = ZipCrc32(crc, data.data() + at, std::min<size_t>(777, data.size() - at));
    }
    EXPECT_EQ(crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

INSTANTIATE_TEST_SUITE_P(Data, ZipCrc32Test, ::testing::ValuesIn(kCases), qxtest::CaseName());

} // namespace
