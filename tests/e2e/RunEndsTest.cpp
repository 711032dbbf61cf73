// How a run of the upgrader starts, waits and ends as a user meets it: runs that
// cannot start, panels nobody can answer, unattended answers, the records that
// appear whole at the end, the screenshots of one run only, a closed window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/NandChip.h"
#include "platform/sim/RunRecord.h"
#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/ProgramPrefix.h"
#include "tests/support/TapPoints.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::sim::kNobodyAnswersLine;
using platform::sim::kScriptEndedLine;
constexpr const char* kWaitingLine = kNobodyAnswersLine;

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// Both pieces must stand on the same event line, and they are compared as text, so the space after
// each colon matters. Once such a panel is in the list the answer stays true for any longer list,
// which is why the watch callbacks below keep a flag of their own to act once.
bool HasPanelWithButtons(const std::vector<std::string>& events) {
    for (const std::string& line : events) {
        if (line.find("\"event\": \"panel\"") != std::string::npos &&
            line.find("\"buttons\": true") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One way to spoil a start, and the message it must lead to.
struct StartFailure {
    const char* name;
    // Runs after the stores have been added, so it can overwrite what they set up.
    std::function<void(const Device&)> prepare;
    std::vector<std::string> args; // "@" is replaced by the device's root folder
    std::map<std::string, std::string> env;
    // The beginning of the message, not all of it: "cannot use " leaves open what follows.
    const char* reason;
    // Largest file the upgrader may write, in bytes; unlimited unless a case sets it.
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
    // One line says it, nothing else.
    EXPECT_EQ(Count(run.process.output, "\n"), 1u) << run.process.output;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, RunThatCannotStart,
    testing::Values(
        StartFailure{"BadDeviceConf",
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
                     {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""}},
                     "cannot open a window display"},
        StartFailure{"ScreenshotFolderIsAFile",
                     [](const Device& d) { d.WriteFile(d.Root() / "shots", "x"); },
                     {"--screenshot-dir", "@shots"},
                     {},
                     "--screenshot-dir "},
        StartFailure{"TouchScriptIsAFolder",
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

// A device folder the device cannot work with: the run says why at once, then
// goes on as the device does (waits, the failure panel, answered No here).
struct UnworkableDevice {
    const char* name;
    std::function<void(const Device&)> prepare;
    const char* problem;
    bool links = false; // made of symbolic links
};

class DeviceThatCannotWork : public testing::TestWithParam<UnworkableDevice> {};

TEST_P(DeviceThatCannotWork, SaysWhyAtOnceAndRunsAsTheDevice) {
    if (GetParam().links && OtherPrograms()) {
        GTEST_SKIP() << "Wine shows a link as what it leads to: its programs follow every link";
    }
    Device device;
    GetParam().prepare(device);
    const UpgradeRun run =
        RunUpgrade(device, {.touchScript = "", .limit = 60s, .extraArgs = {"--answer", "no"}});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(run.PanelsWithButtons(), 1) << run.result;
    const std::string& out = run.process.output;
    const size_t said = out.find(GetParam().problem);
    EXPECT_EQ(Count(out, GetParam().problem), 1u) << out.substr(0, 2000);
    // On a line of its own, before the upgrader's first line.
    ASSERT_NE(said, std::string::npos);
    EXPECT_EQ(out.rfind("qxupgrader: ", said), out.rfind('\n', said) + 1) << out.substr(0, 2000);
    EXPECT_LT(said, out.find("QXUpgrader is started"));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, DeviceThatCannotWork,
    testing::Values(UnworkableDevice{"Empty", [](const Device& d) { fs::remove_all(d.Fs()); },
                                     "is empty: "},
                    UnworkableDevice{"InternalFlashIsAFile",
                                     [](const Device& d) {
                                         d.AddStores(true, false);
                                         d.WriteFile(d.Fs("NAND Flash"), "x");
                                     },
                                     "NAND Flash' is a file, not a folder"},
                    UnworkableDevice{"InternalFlashInTwoSpellings",
                                     [](const Device& d) {
                                         d.AddStores(true, true);
                                         fs::create_directories(d.Fs("Nand Flash"));
                                     },
                                     "holds 'NAND Flash' and 'Nand Flash'"},
                    UnworkableDevice{"InternalFlashIsALinkOut",
                                     [](const Device& d) {
                                         d.AddStores(true, false);
                                         fs::create_directories(d.Root() / "elsewhere");
                                         fs::create_directory_symlink(d.Root() / "elsewhere",
                                                                      d.Fs("NAND Flash"));
                                     },
                                     "NAND Flash' is a link out of the device", true},
                    UnworkableDevice{"PackageIsALinkFromOutside",
                                     [](const Device& d) {
                                         d.AddStores(true, true);
                                         d.WriteFile(d.Root() / "package.fwd", "a package");
                                         fs::create_symlink(d.Root() / "package.fwd",
                                                            d.PackageFile());
                                     },
                                     "VTQX40FWDATA.FWD' is a link out of the device", true}),
    qxtest::CaseName());

// Records that would land on the device's own files, or on each other, are
// refused before anything is written: the file they name stays as it was.
struct RefusedRecord {
    const char* name;
    std::function<void(const Device&)> prepare;
    std::vector<std::string> args; // "@" is replaced by the device's root folder
    const char* message;
    const char* kept;        // below the root: a file the refused run must leave as it was
    bool secondName = false; // made of a second hard link deep in the device
};

class RecordThatIsRefused : public testing::TestWithParam<RefusedRecord> {};

TEST_P(RecordThatIsRefused, EndsBeforeTheRunWithExit2) {
    const RefusedRecord& c = GetParam();
    if (c.secondName && OtherPrograms()) {
        GTEST_SKIP() << "the Windows C runtime counts one link for every file: a second name "
                        "deep in the device is not seen there";
    }
    Device device;
    device.AddStores(true, true);
    device.WriteFile(device.Image(), "the chip");
    device.WriteFile(device.Root() / "package.fwd", "the package");
    c.prepare(device);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg.starts_with("@")) {
            arg = (device.Root() / arg.substr(1)).string();
        }
    }
    const fs::path kept = device.Root() / c.kept;
    const std::string before = ReadText(kept);
    const UpgradeRun run = RunUpgrade(device, {.touchScript = "", .limit = 30s, .extraArgs = args});
    EXPECT_EQ(run.process.exitCode, 2) << run.process.output;
    EXPECT_NE(run.process.output.find(std::string("qxupgrader: ") + c.message), std::string::npos)
        << run.process.output;
    EXPECT_EQ(ReadText(kept), before);
    EXPECT_FALSE(fs::exists(device.Root() / "events.jsonl"));
    for (const auto& entry : fs::recursive_directory_iterator(device.Root())) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, RecordThatIsRefused,
    testing::Values(RefusedRecord{"ResultOverTheImage",
                                  [](const Device&) {},
                                  {"--result", "@device/nand.img"},
                                  "--result ",
                                  "device/nand.img"},
                    RefusedRecord{"LogOverTheSettingsByDotDot",
                                  [](const Device& d) { d.WriteConfig("# settings\n"); },
                                  {"--log", "@device/fs/../device.conf"},
                                  "--log ",
                                  "device/device.conf"},
                    RefusedRecord{"ResultOverThePackageALinkLeadsTo",
                                  [](const Device& d) {
                                      fs::create_symlink(d.Root() / "package.fwd", d.PackageFile());
                                  },
                                  {"--result", "@package.fwd"},
                                  "--result ",
                                  "package.fwd"},
                    RefusedRecord{"LogOnASecondNameOfAnApplicationFile",
                                  [](const Device& d) {
                                      d.WriteFile(d.Fs("NAND Flash/QX40/app.dat"),
                                                  "the application's");
                                      fs::create_hard_link(d.Fs("NAND Flash/QX40/app.dat"),
                                                           d.Root() / "second-name.dat");
                                  },
                                  {"--log", "@second-name.dat"},
                                  "--log ",
                                  "device/fs/NAND Flash/QX40/app.dat",
                                  true},
                    RefusedRecord{"ScreenshotsBelowTheSdCard",
                                  [](const Device&) {},
                                  {"--screenshot-dir", "@device/fs/SD Card/shots"},
                                  "--screenshot-dir ",
                                  "device/nand.img"},
                    RefusedRecord{
                        "EventsOnTheResult",
                        [](const Device& d) { d.WriteFile(d.Root() / "result.json", "earlier"); },
                        {"--events", "@result.json"},
                        "--result ",
                        "result.json"}),
    qxtest::CaseName());

TEST(RunRecords, AppearWholeAtTheEndAndAHeadlessWaitSaysSoOnce) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel waits
    const fs::path work = device.Root();
    device.WriteFile(work / "result.json", "earlier result");
    device.WriteFile(work / "events.jsonl", "earlier events");
    bool sawOldFilesWhileWaiting = false;
    Process upgrader(
        ProgramCommand("qxupgrader", {"--device", device.Dir().string(), "--time-scale", "50",
                                      "--result", (work / "result.json").string(), "--events",
                                      (work / "events.jsonl").string(), "--no-progress"}),
        work / "upgrader.log");
    ASSERT_TRUE(
        WaitUntil([&] { return HasPanelWithButtons(LiveEvents(work / "events.jsonl")); }, 10s));
    // The run now waits on the panel, and says so.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(work / "upgrader.log").find(kWaitingLine) != std::string::npos; },
        10s))
        << ReadText(work / "upgrader.log");
    sawOldFilesWhileWaiting = ReadText(work / "result.json") == "earlier result" &&
                              ReadText(work / "events.jsonl") == "earlier events";
    upgrader.Signal(InterruptSignal());
    const ProcessResult ended = upgrader.Wait(20s);
    EXPECT_TRUE(sawOldFilesWhileWaiting);
    EXPECT_EQ(ended.exitCode, 128 + InterruptSignal());
    EXPECT_EQ(Count(ended.output, kWaitingLine), 1u) << ended.output;
    EXPECT_NE(ReadText(work / "result.json").find("\"end\": \"signal\""), std::string::npos);
    EXPECT_NE(ReadText(work / "events.jsonl").find("\"event\": \"end\""), std::string::npos);
    for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

// An output that cannot be written is said once and listed in the result; the
// run itself goes on as the device's.
struct FailingOutput {
    const char* name;
    std::vector<std::string> args; // "@" is replaced by the device's root folder
    const char* failure;           // a piece of the failure's line
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class RunWithAFailingOutput : public testing::TestWithParam<FailingOutput> {};

TEST_P(RunWithAFailingOutput, SaysSoOnceAndListsItInTheResult) {
    const FailingOutput& c = GetParam();
    Device device;
    device.AddStores(true, true); // no package: the failure panel asks
    // The chip exists already: only the run's own outputs meet the limit.
    const ProcessResult created =
        e2e::Run(ProgramCommand("tools/nandtool", {"create", device.Image().string()}), 60s,
                 device.Root() / "create.log");
    ASSERT_EQ(created.exitCode, 0) << created.output;
    std::vector<std::string> args = {"--answer", "no"};
    for (std::string arg : c.args) {
        args.push_back(arg.starts_with("@") ? (device.Root() / arg.substr(1)).string() : arg);
    }
    UpgradeRun run;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = c.fileSizeLimit;
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit); // inherited by the upgrader
        run = RunUpgrade(device, {.touchScript = "", .limit = 60s, .extraArgs = args});
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output;
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(Count(run.process.output, "qxupgrader: cannot write "), 1u) << run.process.output;
    EXPECT_NE(run.process.output.find(c.failure), std::string::npos) << run.process.output;
    EXPECT_NE(run.result.find("\"writeFailures\": [\"cannot write "), std::string::npos)
        << run.result;
    EXPECT_NE(run.result.find(c.failure), std::string::npos) << run.result;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, RunWithAFailingOutput,
    testing::Values(
        FailingOutput{
            "FullScreenshotFolder", {"--screenshot-dir", "@shots"}, "0001.png: ", 16 * 1024},
        FailingOutput{"FullDiskUnderTheLog", {"--log", "/dev/full"}, "/dev/full: "}),
    qxtest::CaseName());

bool HasPartialFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".partial") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(RunRecords, TheNextRunRemovesTheHiddenEventsAKilledRunLeft) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel waits
    const fs::path work = device.Root();
    {
        Process killed(
            ProgramCommand("qxupgrader",
                           {"--device", device.Dir().string(), "--time-scale", "50", "--events",
                            (work / "events.jsonl").string(), "--no-progress"}),
            work / "killed.log");
        for (int i = 0; i < 1000 && !HasPanelWithButtons(LiveEvents(work / "events.jsonl")); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(HasPanelWithButtons(LiveEvents(work / "events.jsonl")));
        killed.Signal(SIGKILL);
        killed.Wait(20s);
    }
    ASSERT_TRUE(HasPartialFile(work)) << "the killed run left no hidden events file";
    const UpgradeRun next =
        RunUpgrade(device, {.touchScript = "", .limit = 60s, .extraArgs = {"--answer", "no"}});
    EXPECT_EQ(next.process.exitCode, 0) << next.process.output;
    EXPECT_FALSE(HasPartialFile(work));
    EXPECT_TRUE(next.HasEvent("\"event\": \"end\""));
}

// The factory bad-block mark of `block` in a NAND image file.
int BadBlockMark(const fs::path& image, uint32_t block) {
    namespace chip = platform::nand_chip;
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(uint64_t{block} * chip::kPagesPerBlock * chip::kPageBytes +
                                         chip::kFactoryBadBlockColumn));
    return in.get();
}

// nandtool create takes the device's single-instance lock: it does not replace
// the chip under a running upgrader, and can once the upgrader has ended.
TEST(DeviceLock, NandtoolCreateDoesNotReplaceTheChipOfARunningUpgrader) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel waits
    const fs::path work = device.Root();
    const auto create = [&](const char* log) {
        return e2e::Run(
            ProgramCommand("tools/nandtool", {"create", device.Image().string(), "--factory",
                                              "--force", "--bad-blocks", "7"}),
            120s, work / log);
    };
    Process upgrader(
        ProgramCommand("qxupgrader",
                       {"--device", device.Dir().string(), "--time-scale", "50", "--events",
                        (work / "events.jsonl").string(), "--no-progress"}),
        work / "upgrader.log");
    for (int i = 0; i < 1000 && !HasPanelWithButtons(LiveEvents(work / "events.jsonl")); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(HasPanelWithButtons(LiveEvents(work / "events.jsonl")));
    const ProcessResult refused = create("refused.log");
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("nandtool: an upgrader runs on the device "), std::string::npos)
        << refused.output;
    EXPECT_EQ(BadBlockMark(device.Image(), 7), 0xFF) << "the running upgrader's chip was replaced";
    EXPECT_TRUE(upgrader.Running());
    upgrader.Signal(InterruptSignal());
    EXPECT_EQ(upgrader.Wait(20s).exitCode, 128 + InterruptSignal());

    const ProcessResult created = create("created.log");
    EXPECT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(BadBlockMark(device.Image(), 7), 0x00);
}

// The same message is looked for in two places: absent from the terminal, present in the log. The
// second check shows that the first one passes because of --quiet and not because the message was
// never produced.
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
    // An answer was given on the command line, so the hint about how to give one must not appear.
    EXPECT_EQ(run.process.output.find(kWaitingLine), std::string::npos);
    EXPECT_NE(ReadText(log).find("reboot requested"), std::string::npos);
}

// OK repeats the failed step; a failure that stays is not retried for ever.
TEST(RunAnswers, AnswerOkGivesUpAfterItsLimitAndAnswersNo) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int okAnswers;
    } cases[] = {{"default", {"--answer", "ok"}, 3},
                 {"limit 1", {"--answer", "ok", "--answer-limit", "1"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        device.AddStores(true, true); // no package: the failure panel comes back after OK
        const UpgradeRun run =
            RunUpgrade(device, {.touchScript = "", .limit = 60s, .extraArgs = c.args});
        EXPECT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 2000);
        EXPECT_EQ(run.End(), "reboot");
        EXPECT_EQ(run.PanelsWithButtons(), c.okAnswers + 1) << run.result;
        EXPECT_EQ(Count(run.process.output, "answering No (--answer-limit)"), 1u)
            << run.process.output.substr(0, 2000);
    }
}

// A script that ends says so once when a panel it did not answer waits; one
// that answered the last panel says nothing.
struct ScriptEnd {
    const char* name;
    std::string script;
    size_t lines; // of kScriptEndedLine
    const char* end;
};

class TouchScriptThatEnds : public testing::TestWithParam<ScriptEnd> {};

TEST_P(TouchScriptThatEnds, SaysSoOnceWhenAPanelWaits) {
    Device device;
    device.AddStores(true, true); // no package: the failure panel asks
    bool ended = false;
    const UpgradeRun run = RunUpgrade(
        device, {.touchScript = GetParam().script,
                 .limit = 60s,
                 .terminateWhen = [&](const std::vector<std::string>&) {
                     // The line comes at once; give a run that should not say it the
                     // same time to do so.
                     ended = ReadText(device.Root() / "upgrader.log").find(kScriptEndedLine) !=
                             std::string::npos;
                     return ended;
                 }});
    EXPECT_EQ(run.End(), GetParam().end) << run.process.output.substr(0, 2000);
    EXPECT_EQ(Count(run.process.output, kScriptEndedLine), GetParam().lines)
        << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.process.output.find(kWaitingLine), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, TouchScriptThatEnds,
    testing::Values(ScriptEnd{"BeforeThePanel", "sleep 10\n", 1, "signal"},
                    ScriptEnd{"AfterAnsweringOk",
                              "wait-buttons\ntap " + std::to_string(qxtest::kOkTap.x) + " " +
                                  std::to_string(qxtest::kOkTap.y) + "\n",
                              1, "signal"},
                    ScriptEnd{"AfterAnsweringNo",
                              "wait-buttons\ntap " + std::to_string(qxtest::kNoTap.x) + " " +
                                  std::to_string(qxtest::kNoTap.y) + "\n",
                              0, "reboot"}),
    qxtest::CaseName());

TEST(RunAnswers, AnswerOkRetriesUntilThePackageIsThere) {
    Device device;
    device.AddStores(true, true);
    bool copied = false;
    // Built before the run starts, so the callback only has to write the bytes while the panel is
    // being answered.
    const std::vector<uint8_t> package = fwpack::BuildPackage(SamplePackage(3, false, true));
    const UpgradeRun run = RunUpgrade(device, {.touchScript = "",
                                               .limit = 120s,
                                               .watch =
                                                   [&](const std::vector<std::string>& events) {
                                                       // Acts on the first panel with buttons only. Without
                                                       // the flag, the same old event would make every
                                                       // later call write the package again under the
                                                       // running upgrade.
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

// Fills the folder with numbered pictures from an earlier run and one unrelated file. Afterwards
// the numbers must run from 0001 without a gap, no old picture may remain, and the unrelated file
// must still be there.
TEST(RunScreenshots, ARunNumbersItsOwnScreenshotsFromOne) {
    Device device;
    device.AddStores(true, true);
    const fs::path shots = device.Root() / "shots";
    fs::create_directories(shots);
    // 0001 and 0002 test that old pictures are replaced. 0999 lies far beyond the others, so if it
    // were left behind it would break the sequence checked below.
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
    // Directory iteration has no fixed order. Digits sort before letters, so notes.txt comes last
    // and can be taken off, and the four-digit padding makes text order the same as number order.
    std::sort(names.begin(), names.end());
    // The note and at least two screenshots, so the loop below has a sequence to check.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.back(), "notes.txt");
    names.pop_back();
    for (size_t i = 0; i < names.size(); ++i) {
        char expected[32];
        // Index 0 expects 0001.png. With new files 0001 and 0002 and a leftover 0999, index 2
        // would expect 0003.png and fail.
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
    VirtualDisplay xvfb(display, device.Root() / "xvfb.log");
    ASSERT_TRUE(xvfb.Ready()) << ReadText(device.Root() / "xvfb.log");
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
        if (std::string(jobs) != "1" && !qxtest::ProgramPrefix().empty()) {
            // qemu-user aborts in the child when a program with threads forks
            // (its own assertion, "cpu == current_cpu"): the campaign then
            // fails, naming the worker that ended before its result.
            GTEST_SKIP() << "worker processes do not run under qemu-user";
        }
        qxtest::TempFolder temp;
        fs::create_directories(temp / "tmp");
        Process campaign({(BinaryDir() / "tools/campaign/campaign").string(), "faults", "--runs",
                          "1000000", "--jobs", jobs, "--quiet"},
                         temp / "campaign.txt", {{"TMPDIR", (temp / "tmp").string()}});
        // Wait until the campaign's rigs have made their device folders (the
        // workers start once the starting states are made).
        const size_t folders = std::stoul(jobs);
        const auto deadline = std::chrono::steady_clock::now() + 2min;
        while (qxtest::TempFolder::EntriesIn(temp / "tmp") < folders &&
               std::chrono::steady_clock::now() < deadline) {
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
