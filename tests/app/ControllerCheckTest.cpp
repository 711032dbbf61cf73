// The device check: the store waits, the package header, and what the screen
// shows meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "package/MessageText.h"
#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "tests/app/UpgraderRun.h"
#include "ui/MessageTexts.h"

namespace {

using qxtest::TestDevice;

std::string Text(MessageText index) {
    MessageTextTable table;
    LoadMessageTexts(table);
    return platform::Utf16ToUtf8(table[index].get());
}

std::string Waiting(MessageText index, int count) {
    MessageTextTable table;
    LoadMessageTexts(table);
    char16_t buffer[100];
    FormatMessageText(buffer, 100, table[index].get(), index, {count});
    return platform::Utf16ToUtf8(buffer);
}

std::string HeaderOnlyPackage() {
    PackageHeader header = PackageHeader::Built();
    header.SetOsVersion(u"1.0.0");
    return std::string(reinterpret_cast<const char*>(header.bytes), PackageHeader::kSize);
}

void ExpectWaitingPanels(const qxtest::UpgraderRunResult& run, size_t first, MessageText text,
                         int count) {
    ASSERT_GE(run.panels.size(), first + count);
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE("waiting message " + std::to_string(n));
        EXPECT_EQ(run.panels[first + n].title, Text(Error));
        EXPECT_EQ(run.panels[first + n].text, Waiting(text, n));
        EXPECT_FALSE(run.panels[first + n].buttons);
    }
}

TEST(DeviceCheck, BothStoresReadyWithoutPackageAsksToInsertOne) {
    TestDevice device;
    const auto run = qxtest::RunUpgrader({.stopWhen = qxtest::PanelWithButtonsSeen});
    ASSERT_TRUE(run.stoppedByCondition);
    ASSERT_EQ(run.panels.size(), 2u);
    EXPECT_EQ(run.panels[0].title, Text(Notice));
    EXPECT_EQ(run.panels[0].text, Text(DeviceChecking));
    EXPECT_FALSE(run.panels[0].buttons);
    EXPECT_EQ(run.panels[1].text, Text(UpgradeFileNotExist));
    EXPECT_TRUE(run.panels[1].buttons);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(DeviceCheck, SdCardNeverReadyShows120WaitingMessagesThenFails) {
    TestDevice device(TestDevice::Stores::InternalOnly);
    const auto run = qxtest::RunUpgrader({.stopWhen = qxtest::PanelWithButtonsSeen});
    ASSERT_TRUE(run.stoppedByCondition);
    ASSERT_EQ(run.panels.size(), 1u + 120u + 1u);
    ExpectWaitingPanels(run, 1, SDCardChecking, 120);
    EXPECT_EQ(run.panels.back().text, Text(SDCardDetectFail));
    EXPECT_TRUE(run.panels.back().buttons);
}

TEST(DeviceCheck, InternalStoreNeverReadyShows180WaitingMessagesThenFails) {
    TestDevice device(TestDevice::Stores::None);
    const auto run = qxtest::RunUpgrader({.stopWhen = qxtest::PanelWithButtonsSeen});
    ASSERT_TRUE(run.stoppedByCondition);
    ASSERT_EQ(run.panels.size(), 1u + 180u + 1u);
    ExpectWaitingPanels(run, 1, DeviceInit, 180);
    EXPECT_EQ(run.panels.back().text, Text(DeviceInitFail));
}

TEST(DeviceCheck, InternalStoreReadyAfterThreeTriesThenSdCardCountsFromZero) {
    TestDevice device(TestDevice::Stores::None);
    const auto internal = device.Fs() / "NAND Flash";
    // Slow enough that the watcher makes the store ready between two tries.
    const auto run = qxtest::RunUpgrader({
        .timeScale = 10,
        .stopWhen = [] { return qxtest::PanelCount() >= 1 + 3 + 2; },
        .onPoll =
            [&] {
                if (qxtest::PanelCount() >= 1 + 3) {
                    std::filesystem::create_directories(internal);
                }
                if (qxtest::PanelCount() >= 1 + 3 + 2) {
                    // Lets the check end soon, so that the run can be ended.
                    std::filesystem::create_directories(device.Fs() / "SD Card");
                }
            },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    ExpectWaitingPanels(run, 1, DeviceInit, 3);
    // The SD card wait starts its own count at 0.
    ExpectWaitingPanels(run, 4, SDCardChecking, 2);
}

TEST(DeviceCheck, HeaderOnlyPackageStartsAWorkerThatDoesNothing) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", HeaderOnlyPackage());
    device.WriteFile("SD Card/SOS.dat", "x");
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [&] { return !std::filesystem::exists(device.Host("SD Card/SOS.dat")); },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    ASSERT_EQ(run.panels.size(), 1u) << "only the check message";
    EXPECT_FALSE(run.rebootRequested);
}

struct HeaderCase {
    const char* name;
    size_t length; // bytes of the header written
    std::string magic;
    bool accepted;
};

class PackageHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PackageHeaderCheck, DecidesWhetherTheWorkerStarts) {
    const HeaderCase& c = GetParam();
    TestDevice device;
    PackageHeader header = PackageHeader::Built();
    std::memset(header.bytes, 0, PackageHeader::kMagicSize);
    std::memcpy(header.bytes, c.magic.data(), c.magic.size());
    std::string bytes(reinterpret_cast<const char*>(header.bytes), c.length);
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", bytes);
    device.WriteFile("SD Card/SOS.dat", "x");
    const auto run = qxtest::RunUpgrader({
        .stopWhen =
            [&] {
                return qxtest::PanelWithButtonsSeen() ||
                       !std::filesystem::exists(device.Host("SD Card/SOS.dat"));
            },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    if (c.accepted) {
        EXPECT_EQ(run.panels.size(), 1u);
    } else {
        ASSERT_EQ(run.panels.size(), 2u);
        EXPECT_EQ(run.panels[1].text, Text(UpgradeFileNotExist));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageHeaderCheck,
    ::testing::Values(HeaderCase{"Valid", 78, "VT QX40 FWDATA", true},
                      HeaderCase{"JunkAfterTheNul", 78, std::string("VT QX40 FWDATA\0junk", 19),
                                 true},
                      HeaderCase{"NoNulAfterMagic", 78, "VT QX40 FWDATAX", false},
                      HeaderCase{"LowerCase", 78, "vt qx40 fwdata", false},
                      HeaderCase{"ShorterThanHeader", 77, "VT QX40 FWDATA", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
