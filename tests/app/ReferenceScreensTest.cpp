// The five screens of the upgrader as the headless display shows them, pinned
// pixel for pixel to the pictures in tests/fixtures/screens: the check, the
// wait for the SD card, the programming, a failure panel and the closing
// screen. The text is drawn with fonts-nanum's NanumGothic Bold (device.conf
// `font`), so that the pictures are the same on every Debian 12 machine.
//
// A changed screen is a reviewed change of its picture: a comparison that fails
// writes the screen and a difference image to screens/ in the build folder,
// and QX_UPDATE_SCREENS=1 writes the pictures anew (scripts/update-screens.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/PngWriter.h"
#include "platform/sim/RunRecord.h"
#include "platform/sim/ScreenSize.h"
#include "tests/app/UpgraderRun.h"
#include "tests/support/PngReader.h"
#include "tests/support/TapPoints.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace {

using platform::sim::kScreenHeight;
using platform::sim::kScreenWidth;
using qxtest::TestDevice;

const std::filesystem::path kFont = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";

std::filesystem::path ReferenceFile(const std::string& name) {
    return std::filesystem::path(QX_SOURCE_DIR) / "tests/fixtures/screens" / (name + ".png");
}

std::filesystem::path ReviewFile(const std::string& name) {
    return std::filesystem::path(QX_BINARY_DIR) / "screens" / (name + ".png");
}

bool UpdatingReferences() {
    const char* update = std::getenv("QX_UPDATE_SCREENS");
    return update != nullptr && std::string(update) == "1";
}

bool LastPanelSays(const std::string& text) {
    const auto panels = platform::sim::RecordedPanels();
    return !panels.empty() && panels.back().text.find(text) != std::string::npos;
}

bool Rebooted() {
    for (const std::string& event : platform::sim::RecordedTimeline()) {
        if (event == "reboot") {
            return true;
        }
    }
    return false;
}

bool ProgressReached(int percent) {
    const auto progress = platform::sim::RecordedProgress();
    return !progress.empty() && progress.back() >= percent;
}

// An application of twenty small files: the installation pauses after each
// entry, where the screen holds still.
std::string ApplicationPackage() {
    fwpack::PackageInput input;
    for (int i = 0; i < 20; ++i) {
        input.appFiles["DATA/file" + std::to_string(i) + ".bin"] = {static_cast<uint8_t>(i)};
    }
    const auto bytes = fwpack::BuildPackage(input);
    return std::string(bytes.begin(), bytes.end());
}

struct ScreenCase {
    const char* name;
    friend void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
    TestDevice::Stores stores;
    bool package; // the application package on the SD card
    // Holds once the screen shows what the picture pins.
    std::function<bool()> shown;
    bool answerNo = false; // taps No on the failure panel
};

// The screen once `shown` holds, with the device at rest.
std::vector<uint32_t> ScreenOf(const ScreenCase& c) {
    TestDevice device(c.stores);
    if (c.package) {
        device.WriteFile("SD Card/VTQX40FWDATA.FWD", ApplicationPackage());
    }
    const platform::sim::DeviceConfig saved = platform::sim::CurrentDeviceConfig();
    platform::sim::DeviceConfig config = saved;
    config.font = kFont.string();
    platform::sim::SetCurrentDeviceConfig(config);
    std::vector<uint32_t> screen;
    bool answered = false;
    qxtest::RunUpgrader({
        .stopWhen = [&] { return !screen.empty(); },
        .onPoll =
            [&] {
                if (!screen.empty()) {
                    return;
                }
                if (c.shown()) {
                    platform::sim::ReadScreen(screen);
                } else if (c.answerNo && !answered && qxtest::PanelWithButtonsSeen()) {
                    qxtest::Tap(qxtest::kNoTap.x, qxtest::kNoTap.y);
                    answered = true;
                }
            },
    });
    platform::sim::SetCurrentDeviceConfig(saved);
    return screen;
}

// The reference dimmed, with every pixel that differs in red.
std::vector<uint32_t> Difference(const std::vector<uint32_t>& actual,
                                 const std::vector<uint32_t>& reference) {
    std::vector<uint32_t> out(actual.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        out[i] = actual[i] != reference[i] ? 0x00FF0000 : (reference[i] >> 2) & 0x003F3F3F;
    }
    return out;
}

void WritePicture(const std::vector<uint32_t>& pixels, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    const platform::ErrorOr<void> written =
        platform::sim::WritePng(pixels.data(), kScreenWidth, kScreenHeight, file);
    ASSERT_TRUE(written) << written.ErrorMessage();
}

class ReferenceScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ReferenceScreens, AreThePinnedPictures) {
    const ScreenCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(kFont))
        << kFont << " is needed (Debian's fonts-nanum): the pictures are drawn with it";
    const std::vector<uint32_t> actual = ScreenOf(c);
    ASSERT_EQ(actual.size(), static_cast<size_t>(kScreenWidth) * kScreenHeight)
        << "the screen never showed what the picture pins";
    if (UpdatingReferences()) {
        WritePicture(actual, ReferenceFile(c.name));
        std::printf("wrote %s\n", ReferenceFile(c.name).string().c_str());
        return;
    }
    std::string error;
    const auto reference = qxtest::ReadPng(ReferenceFile(c.name), error);
    ASSERT_TRUE(reference) << error;
    ASSERT_EQ(reference->width, kScreenWidth);
    ASSERT_EQ(reference->height, kScreenHeight);
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != reference->pixels[i] && differing++ == 0) {
            first = i;
        }
    }
    const std::filesystem::path actualFile = ReviewFile(std::string(c.name) + ".actual");
    const std::filesystem::path differenceFile = ReviewFile(std::string(c.name) + ".difference");
    if (differing != 0) {
        WritePicture(actual, actualFile);
        WritePicture(Difference(actual, reference->pixels), differenceFile);
    } else {
        // What an earlier run left for review no longer stands.
        std::error_code ignored;
        std::filesystem::remove(actualFile, ignored);
        std::filesystem::remove(differenceFile, ignored);
    }
    EXPECT_EQ(differing, 0u) << "pixels differ from " << ReferenceFile(c.name) << ", the first at ("
                             << first % kScreenWidth << ", " << first / kScreenWidth
                             << "); the screen and the difference are in "
                             << ReviewFile(c.name).parent_path();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ReferenceScreens,
    ::testing::Values(
        // The panel of the device check, right after the start.
        ScreenCase{"check", TestDevice::Stores::Both, false, [] { return LastPanelSays("체크"); }},
        // No SD card: the wait counts the seconds.
        ScreenCase{"waiting", TestDevice::Stores::InternalOnly, false,
                   [] { return LastPanelSays("6초"); }},
        // The application's installation past half way.
        ScreenCase{"progress", TestDevice::Stores::Both, true, [] { return ProgressReached(50); }},
        // An SD card without a package: the panel asks OK or No.
        ScreenCase{"failure", TestDevice::Stores::Both, false,
                   [] { return qxtest::PanelWithButtonsSeen(); }},
        // No on that panel: the closing screen until the reboot.
        ScreenCase{"closing", TestDevice::Stores::Both, false, [] { return Rebooted(); }, true}),
    qxtest::CaseName());

} // namespace
