#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "nand/NandEcc.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using nandtest::LcgBytes;
using nandtest::QuietDebug;
using Code = std::array<uint8_t, 3>;

// The code straight from its definition, one data bit at a time: bit 2j+1 is
// the parity of the bits whose address bit j is 1, bit 2j of those where it is
// 0; address = byte offset + 512 x bit position; stored complemented.
Code ReferenceCode(const uint8_t* data) {
    uint32_t word = 0;
    for (uint32_t byte = 0; byte < 512; ++byte) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (((data[byte] >> bit) & 1u) == 0) {
                continue;
            }
            const uint32_t address = byte + 512 * bit;
            for (uint32_t j = 0; j < 12; ++j) {
                word ^= 1u << (((address >> j) & 1u) != 0 ? 2 * j + 1 : 2 * j);
            }
        }
    }
    word = ~word & 0xFFFFFF;
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16)};
}

Code Compute(const uint8_t* data) {
    Code code{};
    NandEcc_Compute(code.data(), data);
    return code;
}

std::string Hex(const Code& c) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", c[0], c[1], c[2]);
    return text;
}

struct ReferenceCase {
    const char* name;
    friend void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }
    uint8_t fill;
    int setByte; // -1: none
    uint8_t setValue;
    Code expected;
};

class EccReferenceValue : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(EccReferenceValue, MatchesTheKnownCode) {
    const ReferenceCase& c = GetParam();
    std::vector<uint8_t> chunk(512, c.fill);
    if (c.setByte >= 0) {
        chunk[c.setByte] = c.setValue;
    }
    EXPECT_EQ(Hex(Compute(chunk.data())), Hex(c.expected));
    EXPECT_EQ(Hex(ReferenceCode(chunk.data())), Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, EccReferenceValue,
    ::testing::Values(ReferenceCase{"AllZero", 0x00, -1, 0, {0xFF, 0xFF, 0xFF}},
                      ReferenceCase{"AllErased", 0xFF, -1, 0, {0xFF, 0xFF, 0xFF}},
                      ReferenceCase{"Byte0Bit0", 0x00, 0, 0x01, {0xAA, 0xAA, 0xAA}},
                      ReferenceCase{"Byte300Bit5", 0x00, 300, 0x20, {0x5A, 0xA6, 0x65}}),
    qxtest::CaseName());

// Three of the reference values cannot tell byte 0 from byte 1 or one bit from
// another, so the word-wise code is held against the bit-wise one on many chunks.
TEST(NandEcc, WordWiseCodeEqualsBitWiseDefinition) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        const auto chunk = LcgBytes(512, seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(Hex(Compute(chunk.data())), Hex(ReferenceCode(chunk.data())));
    }
}

TEST(NandEcc, EverySingleSetBitHasItsOwnCode) {
    std::vector<uint8_t> chunk(512, 0);
    for (uint32_t address = 0; address < 4096; ++address) {
        chunk[address % 512] = static_cast<uint8_t>(1u << (address / 512));
        SCOPED_TRACE("address " + std::to_string(address));
        ASSERT_EQ(Hex(Compute(chunk.data())), Hex(ReferenceCode(chunk.data())));
        chunk[address % 512] = 0;
    }
}

// The chunks whose codes the previous implementation gave: the low bytes of
// std::mt19937 seeded with `seed` (the codes belong to exactly these bytes).
std::vector<uint8_t> KnownChunk(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(512);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// Codes the previous implementation gave, kept so that a rewrite cannot drift
// from what chips in the field hold.
TEST(NandEcc, CodesOfKnownChunksAreUnchanged) {
    struct Known {
        uint32_t seed;
        Code code;
    };
    const Known known[] = {
        {1u, {0x0C, 0x3C, 0xC0}},  {2u, {0x59, 0x66, 0xA6}},    {3u, {0x9A, 0x9A, 0x55}},
        {42u, {0xAA, 0xA6, 0x55}}, {1000u, {0xF0, 0xCC, 0xFC}}, {65535u, {0x95, 0x69, 0x96}},
    };
    for (const Known& k : known) {
        SCOPED_TRACE("seed " + std::to_string(k.seed));
        EXPECT_EQ(Hex(Compute(KnownChunk(k.seed).data())), Hex(k.code));
    }
}

// A chunk at any address: the bytes around it differ from the chunk's edges,
// so a code that read outside the chunk, or put an edge byte in the wrong
// lane, would differ from the definition.
TEST(NandEcc, EveryAddressGivesTheDefinedCode) {
    alignas(16) uint8_t buffer[512 + 32];
    for (uint32_t seed = 0; seed < 20; ++seed) {
        const auto chunk = LcgBytes(512, 1000 + seed);
        const Code expected = ReferenceCode(chunk.data());
        for (size_t offset = 0; offset < 16; ++offset) {
            std::memset(buffer, static_cast<int>(0x5A ^ seed ^ offset), sizeof buffer);
            std::memcpy(buffer + offset, chunk.data(), 512);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", offset " + std::to_string(offset));
            ASSERT_EQ(Hex(Compute(buffer + offset)), Hex(expected));
        }
    }
}

// One set bit at every address of a chunk, at every position in a word: each
// index and lane bit of the code in both of its states, on every path.
TEST(NandEcc, EverySingleSetBitAtEveryOffsetHasItsOwnCode) {
    alignas(16) uint8_t buffer[512 + 16] = {};
    for (size_t offset = 0; offset < 8; ++offset) {
        uint8_t* chunk = buffer + offset;
        for (uint32_t address = 0; address < 4096; ++address) {
            chunk[address % 512] = static_cast<uint8_t>(1u << (address / 512));
            const Code code = Compute(chunk);
            const Code expected = ReferenceCode(chunk);
            chunk[address % 512] = 0;
            if (code != expected) {
                ADD_FAILURE() << "offset " << offset << ", address " << address << ": " << Hex(code)
                              << " instead of " << Hex(expected);
                return;
            }
        }
    }
}

TEST(NandEcc, EqualCodesMeanNoError) {
    auto chunk = LcgBytes(512, 5);
    const auto original = chunk;
    const Code code = Compute(chunk.data());
    qxtest::DebugCapture capture;
    EXPECT_EQ(NandEcc_Correct(code.data(), code.data(), chunk.data(), nullptr, nullptr),
              NandEccNoError);
    EXPECT_EQ(chunk, original);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(NandEcc, EverySingleDataBitFlipIsCorrected) {
    QuietDebug quiet;
    const auto original = LcgBytes(512, 7);
    const Code stored = Compute(original.data());
    for (uint32_t byte = 0; byte < 512; ++byte) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            auto chunk = original;
            chunk[byte] ^= static_cast<uint8_t>(1u << bit);
            const Code computed = Compute(chunk.data());
            uint32_t index = 0xFFFFFFFF;
            uint8_t value = 0;
            const auto result =
                NandEcc_Correct(computed.data(), stored.data(), chunk.data(), &index, &value);
            if (result != NandEccCorrected || index != byte || value != original[byte] ||
                chunk != original) {
                ADD_FAILURE() << "byte " << byte << " bit " << bit << ": result " << result
                              << ", index " << index;
                return;
            }
        }
    }
}

TEST(NandEcc, CorrectionLogsTheByteAndBit) {
    std::vector<uint8_t> chunk(512, 0x00);
    const Code stored = Compute(chunk.data());
    chunk[300] = 0x20;
    const Code computed = Compute(chunk.data());
    qxtest::DebugCapture capture;
    ASSERT_EQ(NandEcc_Correct(computed.data(), stored.data(), chunk.data(), nullptr, nullptr),
              NandEccCorrected);
    EXPECT_EQ(chunk[300], 0x00);
    const std::vector<std::string> expected = {"iCompecc = 10115493", "RESULT : one bit error",
                                               "byte = 300, bit = 5",
                                               "corrupted = 20, corrected = 0"};
    EXPECT_EQ(capture.Lines(), expected);
}

TEST(NandEcc, EveryStoredCodeBitFlipIsACodeError) {
    QuietDebug quiet;
    auto chunk = LcgBytes(512, 11);
    const auto original = chunk;
    const Code good = Compute(chunk.data());
    for (uint32_t bit = 0; bit < 24; ++bit) {
        Code damaged = good;
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        SCOPED_TRACE("code bit " + std::to_string(bit));
        qxtest::DebugCapture capture;
        EXPECT_EQ(NandEcc_Correct(good.data(), damaged.data(), chunk.data(), nullptr, nullptr),
                  NandEccCodeError);
        // The codes are compared symmetrically.
        EXPECT_EQ(NandEcc_Correct(damaged.data(), good.data(), chunk.data(), nullptr, nullptr),
                  NandEccCodeError);
        EXPECT_EQ(chunk, original);
        EXPECT_TRUE(capture.Contains("NAND ECC :: ECC code 1 bit fail"));
    }
}

struct TwoBitCase {
    const char* name;
    friend void PrintTo(const TwoBitCase& c, std::ostream* os) { *os << c.name; }
    uint32_t first; // bit address: byte + 512 x bit
    uint32_t second;
    bool logged; // silent when the addresses differ in exactly six bits
};

class EccTwoBitFlip : public ::testing::TestWithParam<TwoBitCase> {};

TEST_P(EccTwoBitFlip, IsUncorrectableAndLeavesTheData) {
    const TwoBitCase& c = GetParam();
    auto chunk = LcgBytes(512, 13);
    const Code stored = Compute(chunk.data());
    for (uint32_t address : {c.first, c.second}) {
        chunk[address % 512] ^= static_cast<uint8_t>(1u << (address / 512));
    }
    const auto damaged = chunk;
    const Code computed = Compute(chunk.data());
    qxtest::DebugCapture capture;
    uint32_t index = 12345;
    EXPECT_EQ(NandEcc_Correct(computed.data(), stored.data(), chunk.data(), &index, nullptr),
              NandEccUncorrectable);
    EXPECT_EQ(chunk, damaged);
    EXPECT_EQ(index, 12345u);
    EXPECT_EQ(capture.Contains("NAND ECC ERROR :: unrecoverable error"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Pairs, EccTwoBitFlip,
                         ::testing::Values(TwoBitCase{"SameByteNeighbourBits", 512 * 0 + 7,
                                                      512 * 1 + 7, true},
                                           TwoBitCase{"NeighbourBytes", 100, 101, true},
                                           TwoBitCase{"FirstAndLastBit", 0, 4095, true},
                                           TwoBitCase{"SixAddressBitsApart", 0, 0x3F, false},
                                           TwoBitCase{"ChunkEnds", 511, 512 * 7, true}),
                         qxtest::CaseName());

TEST(NandEcc, RandomTwoBitFlipsAreUncorrectable) {
    QuietDebug quiet;
    std::mt19937 rng(17);
    auto chunk = LcgBytes(512, 19);
    const Code stored = Compute(chunk.data());
    for (int i = 0; i < 2000; ++i) {
        const uint32_t a = rng() % 4096;
        uint32_t b = rng() % 4096;
        if (a == b) {
            b = (b + 1) % 4096;
        }
        auto damaged = chunk;
        damaged[a % 512] ^= static_cast<uint8_t>(1u << (a / 512));
        damaged[b % 512] ^= static_cast<uint8_t>(1u << (b / 512));
        const auto before = damaged;
        const Code computed = Compute(damaged.data());
        SCOPED_TRACE("bits " + std::to_string(a) + " and " + std::to_string(b));
        ASSERT_EQ(NandEcc_Correct(computed.data(), stored.data(), damaged.data(), nullptr, nullptr),
                  NandEccUncorrectable);
        ASSERT_EQ(damaged, before);
    }
}

// Twelve differing bits with different chunk parities, but not one bit of every
// pair: no single data bit explains it, so nothing is flipped.
TEST(NandEcc, InconsistentSyndromeIsNotCorrected) {
    auto chunk = LcgBytes(512, 23);
    const auto original = chunk;
    const Code computed = Compute(chunk.data());
    // Pair 0 differs in one bit (parities differ), pair 1 in both, pair 2 in
    // none, pairs 3-11 in one each: twelve bits.
    uint32_t syndrome = 0x1u | (0x3u << 2);
    for (uint32_t pair = 3; pair < 12; ++pair) {
        syndrome |= 1u << (2 * pair + 1);
    }
    ASSERT_EQ(std::popcount(syndrome), 12);
    Code stored = computed;
    for (uint32_t i = 0; i < 3; ++i) {
        stored[i] ^= static_cast<uint8_t>(syndrome >> (8 * i));
    }
    qxtest::DebugCapture capture;
    EXPECT_EQ(NandEcc_Correct(computed.data(), stored.data(), chunk.data(), nullptr, nullptr),
              NandEccUncorrectable);
    EXPECT_EQ(chunk, original);
    EXPECT_TRUE(capture.Contains("NAND ECC ERROR :: unrecoverable error"));
}

TEST(NandEcc, ManyDifferingBitsAreUncorrectable) {
    auto chunk = LcgBytes(512, 29);
    const auto original = chunk;
    const Code computed = Compute(chunk.data());
    const Code stored = {static_cast<uint8_t>(~computed[0]), computed[1], computed[2]};
    qxtest::DebugCapture capture;
    EXPECT_EQ(NandEcc_Correct(computed.data(), stored.data(), chunk.data(), nullptr, nullptr),
              NandEccUncorrectable);
    EXPECT_EQ(chunk, original);
    EXPECT_TRUE(capture.Contains("NAND ECC ERROR :: unrecoverable error"));
}

} // namespace
