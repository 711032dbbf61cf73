// The device check: the store waits, the package header, and what the screen
// shows meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "tests/app/UpgraderRun.h"
#include "tests/support/TestNames.h"
#include "ui/MessageText.h"
#include "ui/MessageTexts.h"

namespace {

using qxtest::TestDevice;

// The built-in texts (no text file on the test devices).
const MessageTextTable& Texts() {
    // The lambda runs on the first call only, and later calls get the same table, so the expected
    // texts are loaded once for all the tests here.
    static const MessageTextTable table = [] {
        MessageTextTable loaded;
        LoadMessageTexts(loaded);
        return loaded;
    }();
    return table;
}

std::string Text(MessageText index) {
    return platform::Utf16ToUtf8(Texts()[index].get());
}

std::string Waiting(MessageText index, int count) {
    // The expected string comes from the same table and formatter as the program's messages, so
    // these tests check which message is shown and which number it carries, and not its wording.
    // The formatter is told the size of the buffer, 100 UTF-16 units.
    char16_t buffer[100];
    FormatMessageText(buffer, 100, Texts()[index].get(), index, {count});
    return platform::Utf16ToUtf8(buffer);
}

void ExpectWaitingPanels(const qxtest::UpgraderRunResult& run, size_t first, MessageText text,
                         int count) {
    // Guards the indexing below. A failed ASSERT leaves only this helper and the calling test goes
    // on, so a caller must not rely on the panels existing afterwards. The count must not be
    // negative, because the sum is unsigned.
    ASSERT_GE(run.panels.size(), first + count);
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE("waiting message " + std::to_string(n));
        EXPECT_EQ(run.panels[first + n].title, Text(MessageText::Error));
        // The numbers shown start at 0: with a count of 3 the panels from the given first index
        // must carry 0, 1 and 2.
        EXPECT_EQ(run.panels[first + n].text, Waiting(text, n));
        EXPECT_FALSE(run.panels[first + n].buttons);
    }
}

TEST(DeviceCheck, BothStoresReadyWithoutPackageAsksToInsertOne) {
    TestDevice device;
    const auto run = qxtest::RunUpgrader({.stopWhen = qxtest::PanelWithButtonsSeen});
    ASSERT_TRUE(run.stoppedByCondition);
    // Exactly two panels, the check message and the request for a package: with both stores
    // present not a single waiting message may appear.
    ASSERT_EQ(run.panels.size(), 2u);
    EXPECT_EQ(run.panels[0].title, Text(MessageText::Notice));
    EXPECT_EQ(run.panels[0].text, Text(MessageText::DeviceChecking));
    EXPECT_FALSE(run.panels[0].buttons);
    EXPECT_EQ(run.panels[1].text, Text(MessageText::UpgradeFileNotExist));
    EXPECT_TRUE(run.panels[1].buttons);
    // The run is ended by a posted destroy message, and that still has to give exit code 0.
    EXPECT_EQ(run.exitCode, 0);
}

struct NeverReadyCase {
    const char* name;
    TestDevice::Stores stores;
    MessageText waiting;
    // How many waiting panels must appear before the failure panel, numbered from 0 to tries - 1.
    int tries;
    MessageText failure;
};

class StoreNeverReady : public ::testing::TestWithParam<NeverReadyCase> {};

TEST_P(StoreNeverReady, ShowsEveryWaitingMessageThenFailsWithButtons) {
    const NeverReadyCase& c = GetParam();
    TestDevice device(c.stores);
    const auto run = qxtest::RunUpgrader({.stopWhen = qxtest::PanelWithButtonsSeen});
    ASSERT_TRUE(run.stoppedByCondition);
    // One check message, the waiting messages, and one failure panel. For the SD card that is 1 +
    // 120 + 1 = 122: index 0 is the check, 1 to 120 are the waits and 121 is the failure.
    ASSERT_EQ(run.panels.size(), 1u + c.tries + 1u);
    ExpectWaitingPanels(run, 1, c.waiting, c.tries);
    EXPECT_EQ(run.panels.back().text, Text(c.failure));
    EXPECT_TRUE(run.panels.back().buttons);
}

// The exact panel count also shows that the two waits do not mix. With no store at all, the 180
// waits for the internal store are followed at once by the failure, so the SD card wait is never
// reached. With the internal store present, the first wait shown is already the one for the SD
// card.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreNeverReady,
    ::testing::Values(NeverReadyCase{"SdCard", TestDevice::Stores::InternalOnly,
                                     MessageText::SDCardChecking, 120,
                                     MessageText::SDCardDetectFail},
                      NeverReadyCase{"InternalStore", TestDevice::Stores::None,
                                     MessageText::DeviceInit, 180, MessageText::DeviceInitFail}),
    qxtest::CaseName());

TEST(DeviceCheck, InternalStoreReadyAfterThreeTriesThenSdCardCountsFromZero) {
    TestDevice device(TestDevice::Stores::None);
    const auto internal = device.Fs() / "NAND Flash";
    // The store is made ready while the check waits between two tries.
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [] { return qxtest::PanelCount() >= 1 + 3 + 2; },
        .onPoll =
            [&] {
                // Four panels mean the check message and the internal store waits 0, 1 and 2. The
                // poll runs at every rest, so the directory is requested again later, which
                // create_directories accepts without an error.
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
    // Index 0 is the check message, so the internal store waits are at 1 to 3 and the SD card
    // waits at 4 and 5.
    ExpectWaitingPanels(run, 1, MessageText::DeviceInit, 3);
    // The SD card wait starts its own count at 0.
    ExpectWaitingPanels(run, 4, MessageText::SDCardChecking, 2);
}

TEST(DeviceCheck, HeaderOnlyPackageStartsAWorkerThatDoesNothing) {
    TestDevice device;
    qxtest::WriteEmptyPackage(device);
    // WriteEmptyPackage puts SOS.dat on the card before the run, so its absence means that the
    // worker has started and ended.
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
    // A std::string and not a plain pointer, because one case has a NUL inside and needs its
    // length kept.
    std::string magic;
    bool accepted;
};

class PackageHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PackageHeaderCheck, DecidesWhetherTheWorkerStarts) {
    const HeaderCase& c = GetParam();
    TestDevice device;
    PackageHeader header = PackageHeader::Built();
    // Clearing the whole field first supplies the NUL after a shorter magic, since memcpy copies
    // just the given characters. A magic in the table must not be longer than kMagicSize, as the
    // copy does not check it.
    std::memset(header.bytes, 0, PackageHeader::kMagicSize);
    std::memcpy(header.bytes, c.magic.data(), c.magic.size());
    std::string bytes(reinterpret_cast<const char*>(header.bytes), c.length);
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", bytes);
    device.WriteFile("SD Card/SOS.dat", "x");
    const auto run = qxtest::RunUpgrader({
        .stopWhen =
            [&] {
                // Either decision ends the run: a panel with buttons means the header was refused,
                // a deleted marker means the worker ran. A wrong decision therefore fails in the
                // checks below instead of running into the time limit.
                return qxtest::PanelWithButtonsSeen() ||
                       !std::filesystem::exists(device.Host("SD Card/SOS.dat"));
            },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    if (c.accepted) {
        EXPECT_EQ(run.panels.size(), 1u);
    } else {
        ASSERT_EQ(run.panels.size(), 2u);
        // A refused header gives the same message as a missing package.
        EXPECT_EQ(run.panels[1].text, Text(MessageText::UpgradeFileNotExist));
    }
}

// The length 19 is needed for the junk case: 14 characters of magic, the NUL and 4 characters of
// junk. Without it the string would end at the NUL and repeat the valid case. The short case is
// one byte below the 78 that are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageHeaderCheck,
    ::testing::Values(HeaderCase{"Valid", 78, "VT QX40 FWDATA", true},
                      HeaderCase{"JunkAfterTheNul", 78, std::string("VT QX40 FWDATA\0junk", 19),
                                 true},
                      HeaderCase{"NoNulAfterMagic", 78, "VT QX40 FWDATAX", false},
                      HeaderCase{"LowerCase", 78, "vt qx40 fwdata", false},
                      HeaderCase{"ShorterThanHeader", 77, "VT QX40 FWDATA", false}),
    qxtest::CaseName());

} // namespace
