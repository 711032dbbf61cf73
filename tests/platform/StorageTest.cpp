// The storage manager: which stores exist and when they carry a partition.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Storage.h"
#include "platform/sim/DeviceConfig.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using qxtest::TestDevice;

// Whether the store opens, and whether a first partition is found on it.
struct Probe {
    bool exists = false;
    // Can be true only when exists is, because ProbeStore looks for a partition only after the
    // store has opened.
    bool ready = false;
};

// Both handles are closed again before the result is used, so a test can probe the same store
// several times around a change to the device folder.
Probe ProbeStore(const char16_t* name) {
    Probe probe;
    const Handle store = OpenStore(name);
    if (store == kInvalidHandle) {
        return probe;
    }
    probe.exists = true;
    PartitionInfo info;
    // The call checks this field: PartitionInfoSizeIsChecked expects a size of 100 to be refused,
    // and a refusal here would read as a store that is not ready.
    info.size = kPartitionInfoSize;
    const Handle search = FindFirstPartition(store, &info);
    if (search != kInvalidHandle) {
        probe.ready = true;
        EXPECT_TRUE(FindClose(search));
    }
    EXPECT_TRUE(CloseHandle(store));
    return probe;
}

struct FolderStoreCase {
    const char* name;
    TestDevice::Stores folders;
    const char16_t* device;
    bool exists;
    bool ready;
};

// A known store opens even while its folder is absent, so SdCardMissing expects exists true and
// ready false. An unknown name, a name without its colon and an empty name do not open at all, and
// then ready stays false too.
const FolderStoreCase kFolderStoreCases[] = {
    {"InternalReady", TestDevice::Stores::Both, u"DSK2:", true, true},
    {"SdCardReady", TestDevice::Stores::Both, u"DSK1:", true, true},
    {"NameIgnoresCase", TestDevice::Stores::Both, u"dsk1:", true, true},
    {"SdCardMissing", TestDevice::Stores::InternalOnly, u"DSK1:", true, false},
    {"InternalMissing", TestDevice::Stores::None, u"DSK2:", true, false},
    {"UnknownStore", TestDevice::Stores::Both, u"DSK3:", false, false},
    {"NoColon", TestDevice::Stores::Both, u"DSK1", false, false},
    {"Empty", TestDevice::Stores::Both, u"", false, false},
};

class FolderStoreTest : public testing::TestWithParam<FolderStoreCase> {};

TEST_P(FolderStoreTest, ReadyWhileTheFolderExists) {
    const FolderStoreCase& c = GetParam();
    // Has to live across the probe, since it is the device root in which the folders are looked
    // up.
    TestDevice device(c.folders);
    const Probe probe = ProbeStore(c.device);
    EXPECT_EQ(probe.exists, c.exists);
    EXPECT_EQ(probe.ready, c.ready);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderStoreTest, testing::ValuesIn(kFolderStoreCases),
                         qxtest::CaseName());

TEST(StorageTest, FolderMatchesIgnoringCaseAndCanAppearLater) {
    TestDevice device(TestDevice::Stores::InternalOnly);
    EXPECT_FALSE(ProbeStore(u"DSK1:").ready);
    // Made in lower case on purpose, where the device's usual name is "SD Card". The second probe
    // runs on the same device, so the folder must be looked for each time and not just once at
    // start.
    fs::create_directories(device.Host("sd card"));
    EXPECT_TRUE(ProbeStore(u"DSK1:").ready);
}

TEST(StorageTest, LongNameIsCutAndRefused) {
    TestDevice device;
    // The first five characters alone would be a valid name; all 305 together must be refused, not
    // matched by their beginning.
    const std::u16string longName = u"DSK1:" + std::u16string(300, u'x');
    EXPECT_EQ(OpenStore(longName.c_str()), kInvalidHandle);
    EXPECT_EQ(OpenStore(nullptr), kInvalidHandle);
}

TEST(StorageTest, PartitionInfoSizeIsChecked) {
    TestDevice device;
    const Handle store = OpenStore(u"DSK2:");
    ASSERT_NE(store, kInvalidHandle);
    PartitionInfo info;
    info.size = 100;
    EXPECT_EQ(FindFirstPartition(store, &info), kInvalidHandle);
    // Read straight after the failing call, before a further call can set another error.
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(FindFirstPartition(store, nullptr), kInvalidHandle);
    EXPECT_EQ(FindFirstPartition(kInvalidHandle, &info), kInvalidHandle);
    EXPECT_FALSE(FindClose(store)); // a store is no search
    // Still succeeds, which shows that the refused FindClose left the store open.
    EXPECT_TRUE(CloseHandle(store));
}

// Maps DSK1 to a path in the device root where nothing exists yet. The test then creates empty
// files there, which play the device node and its first partition.
class BlockDeviceStoreTest : public testing::Test {
protected:
    void SetUp() override {
        saved = sim::CurrentDeviceConfig();
        sim::DeviceConfig config;
        // The key is the store's name without the colon that OpenStore is given.
        config.stores["DSK1"] = (device.Root() / "mmcblk9").string();
        sim::SetCurrentDeviceConfig(config);
    }
    // Runs before the members are destroyed, so the mapping into the device folder is gone by the
    // time that folder is removed.
    void TearDown() override { sim::SetCurrentDeviceConfig(saved); }
    void Touch(const std::string& name) { std::ofstream(device.Root() / name) << ""; }

    TestDevice device; // both folders exist: the mapping must win over them
    sim::DeviceConfig saved;
};

TEST_F(BlockDeviceStoreTest, ExistsWithTheDeviceAndIsReadyWithAPartition) {
    // A mapped store exists only while its path does, unlike a folder store, which opens without
    // its folder.
    EXPECT_FALSE(ProbeStore(u"DSK1:").exists);
    Touch("mmcblk9");
    const Probe unpartitioned = ProbeStore(u"DSK1:");
    EXPECT_TRUE(unpartitioned.exists);
    EXPECT_FALSE(unpartitioned.ready);
    // The partition is recognised by the device's path with "p1" added.
    Touch("mmcblk9p1");
    EXPECT_TRUE(ProbeStore(u"DSK1:").ready);
    EXPECT_TRUE(ProbeStore(u"DSK2:").ready); // not mapped: still the folder
}

} // namespace
