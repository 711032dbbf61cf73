// Resources found by module, id and type: the program's own (the skin archive)
// and those of a module a test makes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Resources.h"
#include "resources/SkinArchiveId.h"
#include "tests/support/EmbeddedResources.h"
#include "tests/support/ResourceModule.h"

namespace {

using namespace platform;

TEST(Resources, TheProgramsOwnAreFoundThroughItsModuleOrNone) {
    qxtest::RegisterEmbeddedResources();
    ASSERT_NE(GetModuleHandle(), nullptr);
    const ResourceData skin =
        FindResourceData(GetModuleHandle(), SKIN_ARCHIVE_ID, kResourceTypeRawData);
    ASSERT_NE(skin.data, nullptr);
    EXPECT_GT(skin.size, 1000u);
    EXPECT_EQ(FindResourceData(nullptr, SKIN_ARCHIVE_ID, kResourceTypeRawData).data, skin.data);
}

TEST(Resources, AModulesResourcesAreFoundByIdAndType) {
    const qxtest::ResourceModule module(
        {{9001, kResourceTypeRawData, {1, 2, 3}}, {9002, kResourceTypeRawData, {4}}});
    ASSERT_NE(module.Handle(), nullptr);
    const ResourceData found = FindResourceData(module.Handle(), 9001, kResourceTypeRawData);
    ASSERT_EQ(found.size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(found.data, found.data + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(FindResourceData(module.Handle(), 9002, kResourceTypeRawData).size, 1u);

    const ResourceData otherType = FindResourceData(module.Handle(), 9001, 3);
    EXPECT_EQ(otherType.data, nullptr);
    EXPECT_EQ(otherType.size, 0u);
    const ResourceData otherId = FindResourceData(module.Handle(), 9003, kResourceTypeRawData);
    EXPECT_EQ(otherId.data, nullptr);
    EXPECT_EQ(otherId.size, 0u);
}

} // namespace
