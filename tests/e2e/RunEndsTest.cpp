// How a run of the upgrader starts, waits and ends as a user meets it: runs that
// cannot start, panels nobody can answer, unattended answers, the records that
// appear whole at the end, the screenshots of one run only, a closed window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/ProgramPrefix.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWaitingLine[] = "qxupgrader: waiting for OK or No: use --touch-script, or "
                                "--answer ok|no";

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

bool HasPanelWithButtons(const std::vector<std::string>& events) {
    for (const std::string& line : events) {
        if (line.find("\"event\": \"panel\"") != std::string::npos &&
            line.find("\"buttons\": true") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct StartFailure {
    const char* name;
    std::function<void(const Device&)> prepare;
    std::vector<std::string> args; // "@" is replaced by the device's root folder
    std::map<std::string, std::string> env;
    const char* reason;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class RunThatCannotStart : public testing::TestWithParam<StartFailure> {};

TEST_P(RunThatCannotStart, EndsWithErrorAndItsReasonInTheResult) {
    const StartFailure& c = GetParam();
    Device device;
    device.AddStores(true, true);
    c.prepare(device);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg.starts_with("@")) {
            arg = (device.Root() / arg.substr(1)).string();
        }
    }
    UpgradeRun run;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = c.fileSizeLimit;
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit); // inherited by the upgrader
        run =
            RunUpgrade(device, {.touchScript = "", .limit = 30s, .extraArgs = args, .env = c.env});
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    EXPECT_EQ(run.process.exitCode, 2) << run.process.output;
    EXPECT_EQ(run.End(), "error") << run.result;
    EXPECT_NE(run.result.find(std::string("\"reason\": \"") + c.reason), std::string::npos)
        << run.result;
    EXPECT_NE(run.process.output.find(std::string("qxupgrader: ") + c.reason), std::string::npos)
        << run.process.output;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, RunThatCannotStart,
    testing::Values(StartFailure{"BadDeviceConf",
                                 [](const Device& d) { d.WriteConfig("nand.bad_blocks = x\n"); },
                                 {},
                                 {},
                                 "device.conf line 1"},
                    StartFailure{"WrongSizeImage",
                                 [](const Device& d) { d.WriteFile(d.Image(), "short"); },
                                 {},
                                 {},
                                 "NAND image"},
                    StartFailure{"NoDisplay",
                                 [](const Device&) {},
                                 {"--display", "window"},
                                 {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                 "cannot open a window display"},
                    StartFailure{"ScreenshotFolderIsAFile",
                                 [](const Device& d) { d.WriteFile(d.Root() / "shots", "x"); },
                                 {"--screenshot-dir", "@shots"},
                                 {},
                                 "--screenshot-dir "},
                    StartFailure{
                        "TouchScriptIsAFolder",
                        [](const Device& d) { fs::create_directories(d.Root() / "script"); },
                        {"--touch-script", "@script"},
                        {},
                        "touch script: "},
                    StartFailure{"RunFolderIsAFile",
                                 [](const Device& d) { d.WriteFile(d.Dir() / "run", "x"); },
                                 {},
                                 {},
                                 "cannot use "},
                    StartFailure{"NoSpaceForTheImage",
                                 [](const Device&) {},
                                 {},
                                 {},
                                 "no space for the NAND image (needs 138 MB)",
                                 1 << 20}),
    qxtest::CaseName());

TEST(RunRecords, AppearWholeAtTheEndAndAHeadlessWaitSaysSoOnce) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel waits
    const fs::path work = device.Root();
    device.WriteFile(work / "result.json", "earlier result");
    device.WriteFile(work / "events.jsonl", "earlier events");
    bool sawOldFilesWhileWaiting = false;
    Process upgrader({(BinaryDir() / "qxupgrader").string(), "--device", device.Dir().string(),
                      "--time-scale", "50", "--result", (work / "result.json").string(), "--events",
                      (work / "events.jsonl").string(), "--no-progress"},
                     work / "upgrader.log");
    for (int i = 0; i < 1000 && !HasPanelWithButtons(LiveEvents(work / "events.jsonl")); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(HasPanelWithButtons(LiveEvents(work / "events.jsonl")));
    std::this_thread::sleep_for(300ms);
    sawOldFilesWhileWaiting = ReadText(work / "result.json") == "earlier result" &&
                              ReadText(work / "events.jsonl") == "earlier events";
    upgrader.Signal(SIGTERM);
    const ProcessResult ended = upgrader.Wait(20s);
    EXPECT_TRUE(sawOldFilesWhileWaiting);
    EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
    EXPECT_EQ(Count(ended.output, kWaitingLine), 1u) << ended.output;
    EXPECT_NE(ReadText(work / "result.json").find("\"end\": \"signal\""), std::string::npos);
    EXPECT_NE(ReadText(work / "events.jsonl").find("\"event\": \"end\""), std::string::npos);
    for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

TEST(RunAnswers, AnswerNoRebootsAnUnattendedRunAndQuietKeepsTheTerminalClear) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel asks
    const fs::path log = device.Root() / "debug.log";
    const UpgradeRun run =
        RunUpgrade(device, {.touchScript = "",
                            .limit = 60s,
                            .extraArgs = {"--answer", "no:500", "--quiet", "--log", log.string()}});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output;
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(run.PanelsWithButtons(), 1);
    EXPECT_EQ(run.process.output.find("reboot requested"), std::string::npos) << run.process.output;
    EXPECT_EQ(run.process.output.find(kWaitingLine), std::string::npos);
    EXPECT_NE(ReadText(log).find("reboot requested"), std::string::npos);
}

TEST(RunAnswers, AnswerOkRetriesUntilThePackageIsThere) {
    Device device;
    device.AddStores(true, true);
    bool copied = false;
    const std::vector<uint8_t> package = fwpack::BuildPackage(SamplePackage(3, false, true));
    const UpgradeRun run = RunUpgrade(device, {.touchScript = "",
                                               .limit = 120s,
                                               .watch =
                                                   [&](const std::vector<std::string>& events) {
                                                       if (!copied && HasPanelWithButtons(events)) {
                                                           device.WritePackage(package);
                                                           copied = true;
                                                       }
                                                   },
                                               .extraArgs = {"--answer", "ok:200"}});
    EXPECT_TRUE(copied);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(run.UpgradeResult(), 1);
}

TEST(RunScreenshots, ARunNumbersItsOwnScreenshotsFromOne) {
    Device device;
    device.AddStores(true, true);
    const fs::path shots = device.Root() / "shots";
    fs::create_directories(shots);
    for (const char* name : {"0001.png", "0002.png", "0999.png"}) {
        device.WriteFile(shots / name, "an earlier run's");
    }
    device.WriteFile(shots / "notes.txt", "mine");
    const UpgradeRun run =
        RunUpgrade(device, {.touchScript = "",
                            .limit = 60s,
                            .extraArgs = {"--answer", "no", "--screenshot-dir", shots.string()}});
    ASSERT_EQ(run.End(), "reboot") << run.process.output;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shots)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.back(), "notes.txt");
    names.pop_back();
    for (size_t i = 0; i < names.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04zu.png", i + 1);
        EXPECT_EQ(names[i], expected);
        EXPECT_NE(ReadText(shots / names[i]), "an earlier run's") << names[i];
    }
}

TEST(RunWindow, ClosingTheWindowEndsTheRunWithItsResult) {
    if (std::system("command -v Xvfb >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    Device device;
    const std::string display = ":" + std::to_string(150 + getpid() % 100);
    Process xvfb({"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                 device.Root() / "xvfb.log");
    std::this_thread::sleep_for(500ms);
    device.AddStores(true, true); // no package: the failure panel waits
    bool closed = false;
    const UpgradeRun run =
        RunUpgrade(device, {.touchScript = "",
                            .limit = 60s,
                            .watch =
                                [&](const std::vector<std::string>& events) {
                                    if (!closed && HasPanelWithButtons(events)) {
                                        // As the desktop's close button does (the helper is
                                        // this build's, so through its emulator, if any).
                                        const std::string command = "DISPLAY=" + display + " " +
                                                                    qxtest::ShellProgramPrefix() +
                                                                    QX_CLOSE_WINDOWS +
                                                                    " >/dev/null 2>&1";
                                        closed = std::system(command.c_str()) == 0;
                                    }
                                },
                            .extraArgs = {"--display", "window"},
                            .env = {{"DISPLAY", display}}});
    xvfb.Signal(SIGTERM);
    EXPECT_TRUE(closed);
    EXPECT_EQ(run.process.exitCode, 1) << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.End(), "closed") << run.result;
    EXPECT_EQ(run.process.output.find("X Error"), std::string::npos) << run.process.output;
    EXPECT_NE(run.result.find("\"panels\": [{"), std::string::npos) << run.result;
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// A campaign in one process, and one whose runs go to worker processes (each
// with a device folder of its own, which it removes when the campaign ends).
TEST(CampaignEnd, ATerminatedCampaignLeavesNoTemporaryFolder) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string(jobs) + " jobs");
        qxtest::TempFolder temp;
        fs::create_directories(temp / "tmp");
        Process campaign({(BinaryDir() / "tools/campaign/campaign").string(), "faults", "--runs",
                          "1000000", "--jobs", jobs, "--quiet"},
                         temp / "campaign.txt", {{"TMPDIR", (temp / "tmp").string()}});
        // Wait until the campaign's rigs have made their device folders.
        const size_t folders = std::stoul(jobs);
        for (int i = 0; i < 3000 && qxtest::TempFolder::EntriesIn(temp / "tmp") < folders; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(qxtest::TempFolder::EntriesIn(temp / "tmp"), folders);
        std::this_thread::sleep_for(300ms);
        campaign.Signal(SIGTERM);
        const ProcessResult ended = campaign.Wait(20s);
        EXPECT_EQ(ended.exitCode, 128 + SIGTERM) << ended.output;
        EXPECT_EQ(qxtest::TempFolder::EntriesIn(temp / "tmp"), 0u);
    }
}

} // namespace
} // namespace e2e
