// The host's resource table: what tests register is found and kept.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Resources.h"
#include "platform/host/HostResources.h"

namespace {

using namespace platform;

TEST(ResourcesTest, RegisteredBytesAreFoundByIdAndType) {
    ASSERT_NE(GetModuleHandle(), nullptr);
    std::vector<uint8_t> bytes = {1, 2, 3};
    host::RegisterResource(9001, kResourceTypeRawData, bytes.data(), 3);
    bytes.assign(3, 0); // the table keeps its own copy

    const ResourceData found = FindResourceData(GetModuleHandle(), 9001, kResourceTypeRawData);
    ASSERT_EQ(found.size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(found.data, found.data + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(FindResourceData(nullptr, 9001, kResourceTypeRawData).size, 3u);

    EXPECT_EQ(FindResourceData(GetModuleHandle(), 9001, 3).data, nullptr);
    EXPECT_EQ(FindResourceData(GetModuleHandle(), 9002, kResourceTypeRawData).size, 0u);
}

TEST(ResourcesTest, ReplacedDataStaysValid) {
    const uint8_t first[] = {7};
    const uint8_t second[] = {8, 9};
    host::RegisterResource(9003, kResourceTypeRawData, first, 1);
    const ResourceData old = FindResourceData(GetModuleHandle(), 9003, kResourceTypeRawData);
    host::RegisterResource(9003, kResourceTypeRawData, second, 2);
    EXPECT_EQ(old.data[0], 7);
    EXPECT_EQ(FindResourceData(GetModuleHandle(), 9003, kResourceTypeRawData).size, 2u);
}

} // namespace
