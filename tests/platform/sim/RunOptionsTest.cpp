// The upgrader's command line and the scripted pointer input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/RunOptions.h"
#include "platform/sim/TouchScript.h"
#include "tests/support/Results.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace platform::sim;

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string errorPart; // for bad lines
};

class RunCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(RunCommandLine, ParsesOrNamesWhatIsWrong) {
    std::vector<std::string> args = {"qxupgrader"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    std::string error;
    bool help = false;
    const auto options = ParseRunOptions(static_cast<int>(argv.size()), argv.data(), error, help);
    EXPECT_EQ(options.has_value(), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandLine,
    ::testing::Values(
        CommandLineCase{"DeviceOnly", {"--device", "d"}, true, ""},
        CommandLineCase{"Everything",
                        {"--device", "d", "--time-scale", "200", "--display", "window",
                         "--screenshot-dir", "s", "--result", "r", "--events", "e", "--log", "l",
                         "--touch-script", "t", "--no-progress"},
                        true,
                        ""},
        CommandLineCase{"NoDevice", {"--time-scale", "2"}, false, "--device"},
        CommandLineCase{"ZeroScale", {"--device", "d", "--time-scale", "0"}, false, "--time-scale"},
        CommandLineCase{"WordScale", {"--device", "d", "--time-scale", "fast"}, false, "fast"},
        CommandLineCase{"UnknownDisplay", {"--device", "d", "--display", "tv"}, false, "tv"},
        CommandLineCase{"MissingValue", {"--device"}, false, "needs a value"},
        CommandLineCase{"UnknownOption", {"--device", "d", "--fast"}, false, "--fast"},
        CommandLineCase{"AnswerOk", {"--device", "d", "--answer", "ok", "--quiet"}, true, ""},
        CommandLineCase{"AnswerNoAfterADelay", {"--device", "d", "--answer", "no:2500"}, true, ""},
        CommandLineCase{"AnswerMaybe", {"--device", "d", "--answer", "maybe"}, false, "maybe"},
        CommandLineCase{
            "AnswerBadDelay", {"--device", "d", "--answer", "ok:soon"}, false, "ok:soon"},
        CommandLineCase{
            "AnswerNegativeDelay", {"--device", "d", "--answer", "ok:-5"}, false, "ok:-5"},
        CommandLineCase{"AnswerOkWithALimit",
                        {"--device", "d", "--answer", "ok", "--answer-limit", "10"},
                        true,
                        ""},
        CommandLineCase{"AnswerLimitBeforeTheAnswer",
                        {"--device", "d", "--answer-limit", "1", "--answer", "ok:100"},
                        true,
                        ""},
        CommandLineCase{"AnswerLimitWithoutAnswer",
                        {"--device", "d", "--answer-limit", "2"},
                        false,
                        "--answer ok"},
        CommandLineCase{"AnswerLimitWithNo",
                        {"--device", "d", "--answer", "no", "--answer-limit", "2"},
                        false,
                        "--answer ok"},
        CommandLineCase{"AnswerLimitZero",
                        {"--device", "d", "--answer", "ok", "--answer-limit", "0"},
                        false,
                        "from 1 to 1000"},
        CommandLineCase{"AnswerLimitBeyond",
                        {"--device", "d", "--answer", "ok", "--answer-limit", "1001"},
                        false,
                        "1001"},
        CommandLineCase{"AnswerLimitWord",
                        {"--device", "d", "--answer", "ok", "--answer-limit", "many"},
                        false,
                        "many"},
        CommandLineCase{"AnswerAndTouchScript",
                        {"--device", "d", "--answer", "ok", "--touch-script", "t"},
                        false,
                        "give one of them"}),
    qxtest::CaseName());

TEST(RunCommandLine, AnswerAndQuietAreKept) {
    std::string a[] = {"qxupgrader", "--device", "d", "--answer", "no:2500", "--quiet"};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data()};
    std::string error;
    bool help = false;
    const auto options = ParseRunOptions(6, argv, error, help);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->answer);
    EXPECT_FALSE(options->answer->ok);
    EXPECT_EQ(options->answer->delayMs, 2500u);
    EXPECT_TRUE(options->quiet);
}

TEST(RunCommandLine, OkAnswersAreBoundedByDefault) {
    std::string a[] = {"qxupgrader", "--device", "d", "--answer", "ok", "--answer-limit", "7"};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                    a[4].data(), a[5].data(), a[6].data()};
    std::string error;
    bool help = false;
    const auto unbounded = ParseRunOptions(5, argv, error, help);
    ASSERT_TRUE(unbounded && unbounded->answer) << error;
    EXPECT_EQ(unbounded->answer->okLimit, PanelAnswer::kDefaultOkLimit);
    const auto bounded = ParseRunOptions(7, argv, error, help);
    ASSERT_TRUE(bounded && bounded->answer) << error;
    EXPECT_EQ(bounded->answer->okLimit, 7u);
}

TEST(RunCommandLine, HelpIsShownNotAnError) {
    std::string a0 = "qxupgrader", a1 = "--help";
    char* argv[] = {a0.data(), a1.data()};
    std::string error;
    bool help = false;
    EXPECT_FALSE(ParseRunOptions(2, argv, error, help).has_value());
    EXPECT_TRUE(help);
    EXPECT_NE(RunUsage().find("--touch-script"), std::string::npos);
}

// Where the run's records may go. "D" stands for the device folder, "O" for a
// folder beside it that is not the device's.
struct RecordPlaceCase {
    const char* name;
    std::vector<std::string> args; // after --device D
    std::string problem;           // a piece of the refusal; empty: accepted
};

class RecordPlaces : public ::testing::TestWithParam<RecordPlaceCase> {};

TEST_P(RecordPlaces, KeepTheDeviceAndEachOtherWhole) {
    qxtest::TestDevice outside;
    qxtest::TestDevice device; // the device root of this process
    std::ofstream(device.Root() / "nand.img") << "chip";
    std::ofstream(device.Root() / "device.conf") << "";
    std::ofstream(outside.Root() / "script.txt") << "tap 1 1\n";
    std::vector<std::string> args = {"qxupgrader", "--device", device.Root().string()};
    for (std::string arg : GetParam().args) {
        if (arg.starts_with("D/") || arg.starts_with("O/")) {
            arg = ((arg[0] == 'D' ? device.Root() : outside.Root()) / arg.substr(2)).string();
        }
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    std::string error;
    bool help = false;
    const auto options = ParseRunOptions(static_cast<int>(argv.size()), argv.data(), error, help);
    ASSERT_TRUE(options) << error;
    const std::string problem = RecordPlaceProblem(*options);
    if (GetParam().problem.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordPlaces,
    ::testing::Values(
        RecordPlaceCase{"AllOutside",
                        {"--result", "O/r.json", "--events", "O/e.jsonl", "--log", "O/l.txt",
                         "--screenshot-dir", "O/shots", "--touch-script", "O/script.txt"},
                        ""},
        RecordPlaceCase{"RecordBesideItsScreenshots",
                        {"--screenshot-dir", "O/shots", "--result", "O/shots/result.json"},
                        ""},
        RecordPlaceCase{"ResultOverTheImage", {"--result", "D/nand.img"}, "is inside the device"},
        RecordPlaceCase{"EventsOverTheSettings", {"--events", "D/device.conf"}, "--events "},
        RecordPlaceCase{"LogOnTheSdCard", {"--log", "D/fs/SD Card/log.txt"}, "--log "},
        RecordPlaceCase{"ScreenshotsInTheDevice", {"--screenshot-dir", "D/fs"}, "--screenshot-dir"},
        RecordPlaceCase{"ScreenshotsAreTheDevice", {"--screenshot-dir", "D/"}, "inside the device"},
        RecordPlaceCase{"BesideTheDeviceByDotDot", {"--result", "O/../" + std::string("x")}, ""},
        RecordPlaceCase{"TwoRecordsOneFile",
                        {"--result", "O/r.json", "--log", "O/./sub/../r.json"},
                        "are one file"},
        RecordPlaceCase{
            "EventsAndLogOneFile", {"--events", "O/e.jsonl", "--log", "O/e.jsonl"}, "--events "},
        RecordPlaceCase{"RecordOverTheTouchScript",
                        {"--touch-script", "O/script.txt", "--log", "O/script.txt"},
                        "is the touch script"},
        RecordPlaceCase{"RecordThatIsTheScreenshotFolder",
                        {"--screenshot-dir", "O/shots", "--events", "O/shots/"},
                        "is the --screenshot-dir folder"},
        RecordPlaceCase{"RecordWhereAScreenshotGoes",
                        {"--screenshot-dir", "O/shots", "--result", "O/shots/0001.png"},
                        "the screenshots would replace it"}),
    qxtest::CaseName());

// A record named through another path into the device is the device's.
TEST(RecordPlaces, ADotDotIntoTheDeviceIsSeen) {
    qxtest::TestDevice device;
    const std::filesystem::path sideways =
        device.Root() / "fs" / ".." / ".." / device.Root().filename() / "nand.img";
    RunOptions options;
    options.device = device.Root();
    options.resultFile = sideways;
    EXPECT_NE(RecordPlaceProblem(options).find("is inside the device folder"), std::string::npos);
}

TEST(TouchScript, ParsesEveryCommandAndSkipsComments) {
    const auto script = TouchScript::Parse(
        "# a comment\n\nwait-buttons\ntap 336 322  # OK\ndown 1 2\nmove 3 4\nup 5 6\nsleep 250\n");
    ASSERT_TRUE(script) << script.ErrorMessage();
    using Kind = TouchCommand::Kind;
    const auto& c = script.Value()->Commands();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].kind, Kind::WaitButtons);
    EXPECT_EQ(c[1].kind, Kind::Tap);
    EXPECT_EQ(c[1].x, 336);
    EXPECT_EQ(c[1].y, 322);
    EXPECT_EQ(c[2].kind, Kind::Down);
    EXPECT_EQ(c[3].kind, Kind::Move);
    EXPECT_EQ(c[4].kind, Kind::Up);
    EXPECT_EQ(c[5].kind, Kind::Sleep);
    EXPECT_EQ(c[5].milliseconds, 250u);
}

struct BadScriptCase {
    const char* name;
    const char* text;
    const char* line; // "line N"
};

class BadTouchScript : public ::testing::TestWithParam<BadScriptCase> {};

TEST_P(BadTouchScript, IsRefusedNamingTheLine) {
    const std::string error = qxtest::ErrorOf(TouchScript::Parse(GetParam().text));
    EXPECT_NE(error.find(GetParam().line), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTouchScript,
    ::testing::Values(BadScriptCase{"UnknownCommand", "tap 1 1\nswipe 1 2\n", "line 2"},
                      BadScriptCase{"MissingCoordinate", "tap 1\n", "line 1"},
                      BadScriptCase{"OffTheScreen", "\n\ntap 800 10\n", "line 3"},
                      BadScriptCase{"NegativeSleep", "sleep -5\n", "line 1"},
                      BadScriptCase{"TrailingWords", "wait-buttons now\n", "line 1"}),
    qxtest::CaseName());

} // namespace
