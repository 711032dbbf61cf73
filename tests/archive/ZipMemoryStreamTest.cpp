#include "archive/ZipMemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

const std::array<uint8_t, 10> kData = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(ZipMemoryStream, ReadsWholeItemsAndClampsAtTheEnd) {
    ZipMemoryStream stream(kData.data(), kData.size());
    uint8_t out[16] = {};
    EXPECT_EQ(stream.Read(out, 4, 2), 2u);
    EXPECT_EQ(stream.Tell(), 8u);
    // Two bytes remain: no whole 4-byte item, but the bytes are copied and the
    // position moves by them.
    EXPECT_EQ(stream.Read(out, 4, 1), 0u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(stream.Tell(), 10u);
    EXPECT_EQ(stream.Read(out, 1, 1), 0u);
    EXPECT_EQ(stream.Read(out, 0, 5), 0u);
}

TEST(ZipMemoryStream, SeekNeverFailsAndReadingPastTheEndDeliversNothing) {
    ZipMemoryStream stream(kData.data(), kData.size());
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    stream.Seek(1000, ZipMemoryStream::Origin::Start);
    EXPECT_EQ(stream.Tell(), 1000u);
    EXPECT_EQ(stream.ReadBytes(out, sizeof(out)), 0u);
    EXPECT_EQ(out[0], 0xEE);

    stream.Seek(static_cast<uint64_t>(-3), ZipMemoryStream::Origin::End);
    EXPECT_EQ(stream.Tell(), 7u);
    stream.Seek(static_cast<uint64_t>(-2), ZipMemoryStream::Origin::Current);
    EXPECT_EQ(stream.Tell(), 5u);
    EXPECT_EQ(stream.ReadBytes(out, 2), 2u);
    EXPECT_EQ(out[0], 5);

    // A backward move past the start wraps far beyond the end: still nothing read.
    stream.Seek(static_cast<uint64_t>(-100), ZipMemoryStream::Origin::Current);
    EXPECT_EQ(stream.ReadBytes(out, 2), 0u);
}

TEST(ZipMemoryStream, NullDataHoldsNothing) {
    ZipMemoryStream stream(nullptr, 100);
    uint8_t out[4];
    EXPECT_EQ(stream.Length(), 0u);
    EXPECT_EQ(stream.ReadBytes(out, 4), 0u);
}

} // namespace
