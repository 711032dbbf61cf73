// Every program, command and script answers --help with its usage on standard
// output and exit status 0, without doing any of its work; the README's example
// runs as it stands, twice in a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/ProgramPrefix.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"

namespace {

// A table of command lines feeds one parameterised test, which turns each argument list into
// something runnable, runs it with its output caught in a fresh temporary folder, and looks for a
// telling piece of usage text. The second half cuts the shell block out of the README, points its
// folder and its programs elsewhere, and runs the resulting script twice over the same folder, so
// that the second run meets what the first left behind. Both halves start their processes through
// the scenario runner.
struct HelpCase {
    const char* name;
    std::vector<std::string> argv; // a program below the build folder, or a script
    const char* usage;             // a piece of the usage text
};

std::string Script(const std::string& name) {
    return std::string(QX_SOURCE_DIR) + "/scripts/" + name;
}

class CommandHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(CommandHelp, ExitsZeroWithItsUsage) {
    qxtest::TempFolder work;
    std::vector<std::string> argv = GetParam().argv;
    // The ending of the first word decides how the case runs: "bench.sh" becomes /bin/bash, its
    // path below scripts/ and "--help", while "tools/fwpack" is handed to the runner's
    // ProgramCommand.
    if (argv[0].ends_with(".sh")) {
        if (e2e::OtherPrograms()) {
            GTEST_SKIP() << "the scripts are the same for every build: checked with this build";
        }
        // The path has to be resolved before bash is put in front, because argv[0] no longer names
        // the script after that.
        argv[0] = Script(argv[0]);
        argv.insert(argv.begin(), "/bin/bash");
    } else {
        if (!e2e::ProgramExists(argv[0])) {
            GTEST_SKIP() << argv[0] << " is not built for the programs under test";
        }
        // The program is passed apart from its arguments: {"tools/fwpack", "build", "--help"}
        // splits into "tools/fwpack" and {"build", "--help"}.
        argv = e2e::ProgramCommand(argv[0], {argv.begin() + 1, argv.end()});
    }
    const e2e::ProcessResult result =
        e2e::Run(argv, std::chrono::milliseconds(30000), work / "output.txt");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(GetParam().usage), std::string::npos) << result.output;
}

// Nothing here discovers programs or scripts, so a new one is covered only once it has a line of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Everything, CommandHelp,
    testing::Values(
        HelpCase{"qxupgrader", {"qxupgrader", "--help"}, "--device"},
        HelpCase{"fwpack", {"tools/fwpack", "--help"}, "fwpack build -o FILE"},
        HelpCase{"fwpackBuild", {"tools/fwpack", "build", "--help"}, "--os-version TEXT"},
        HelpCase{"fwpackInfo", {"tools/fwpack", "info", "--help"}, "verdict"},
        HelpCase{"nandtool", {"tools/nandtool", "--help"}, "usage: nandtool"},
        HelpCase{"nandtoolCreate", {"tools/nandtool", "create", "--help"}, "--factory"},
        HelpCase{"nandtoolInfo", {"tools/nandtool", "info", "--help"}, "--all"},
        HelpCase{"nandtoolVerify", {"tools/nandtool", "verify", "--help"}, "--package FILE"},
        HelpCase{"nandtoolExtract", {"tools/nandtool", "extract", "--help"}, "--length N"},
        HelpCase{"samplegen", {"tools/samplegen", "--help"}, "usage: samplegen"},
        HelpCase{"skingen", {"tools/skingen", "--help"}, "usage: skingen"},
        HelpCase{"campaign", {"tools/campaign/campaign", "--help"}, "faults"},
        HelpCase{"campaignFaults", {"tools/campaign/campaign", "faults", "--help"}, "--runs"},
        HelpCase{
            "campaignPowerCuts", {"tools/campaign/campaign", "power-cuts", "--help"}, "--every"},
        HelpCase{"campaignDamagedPackages",
                 {"tools/campaign/campaign", "damaged-packages", "--help"},
                 "damaged"},
        HelpCase{"benchScript", {"bench.sh", "--help"}, "--repetitions N"},
        HelpCase{"demoScript", {"demo.sh", "--help"}, "sample device"},
        HelpCase{"testScript", {"test.sh", "--help"}, "test suite"},
        HelpCase{"setupScript", {"setup.sh", "--help"}, "Debian packages"},
        HelpCase{"fuzzScript", {"fuzz.sh", "--help"}, "--seconds N"},
        HelpCase{"sanitizeScript", {"sanitize.sh", "--help"}, "address"},
        HelpCase{"formatScript", {"format.sh", "--help"}, "clang-format"}),
    qxtest::CaseName());

// The README's example block, its work folder moved to `work` and its programs
// to this build.
std::string ReadmeExample(const std::filesystem::path& work) {
    const std::string readme =
        qxtest::TempFolder::Read(std::filesystem::path(QX_SOURCE_DIR) / "README.md");
    const size_t section = readme.find("## Making packages, running upgrades, reading the flash");
    // Searching from the heading passes over shell blocks that stand earlier in the README. The 6
    // used from here on is the length of the opening fence with its newline.
    const size_t begin = readme.find("```sh\n", section);
    const size_t end = readme.find("```", begin + 6);
    // A heading or fence that was not found shows as npos here, before any position is used to cut
    // text. The empty string returned makes the caller's ASSERT fail instead of running a wrong
    // script.
    if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string script = readme.substr(begin + 6, end - begin - 6);
    const std::string folder = "work=try\n";
    // The block has to open with exactly this line, since replacing it is what moves the example's
    // files into the test's folder.
    if (!script.starts_with(folder)) {
        return {};
    }
    // The single quotes keep a path with spaces in one word.
    script = "work='" + work.string() + "'\n" + script.substr(folder.size());
    std::string out;
    size_t at = 0;
    while (at < script.size()) {
        size_t next = script.find('\n', at);
        // The piece up to next includes its newline, so the script is rebuilt line by line
        // unchanged. A last line without a newline ends at script.size(), which also ends the
        // loop.
        next = next == std::string::npos ? script.size() : next + 1;
        std::string line = script.substr(at, next - at);
        // Only a line that starts with build/ is changed; an indented one is copied as it is.
        // Dropping 5 characters keeps the slash, so "build/tools/fwpack info" becomes the prefix,
        // the binary folder and "/tools/fwpack info".
        if (line.starts_with("build/")) {
            line = qxtest::ShellProgramPrefix() + e2e::BinaryDir().string() + line.substr(5);
        }
        out += line;
        at = next;
    }
    return out;
}

TEST(ReadmeExample, RunsTwiceInARowAndWritesOnlyBelowItsFolder) {
    qxtest::TempFolder temp;
    const std::string script = ReadmeExample(temp / "try");
    ASSERT_FALSE(script.empty()) << "the README's example block is not where it was";
    // With set -e the script stops at its first failing command, so a failure in the middle
    // reaches the exit code instead of being hidden by a later success.
    temp.Write("example.sh", "set -e\n" + script);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const e2e::ProcessResult result =
            e2e::Run({"/bin/bash", (temp / "example.sh").string()}, std::chrono::minutes(3),
                     temp / ("run" + std::to_string(run) + ".txt"));
        // Shows only the last 3000 characters, where a stopped script tells why; the size test
        // keeps the unsigned subtraction from wrapping on shorter output.
        EXPECT_EQ(result.exitCode, 0)
            << result.output.substr(result.output.size() > 3000 ? result.output.size() - 3000 : 0);
        EXPECT_NE(result.output.find("PASS: the flash holds what the upgrade leaves"),
                  std::string::npos);
    }
    size_t entries = qxtest::TempFolder::EntriesIn(temp.Path());
    EXPECT_EQ(entries, 4u); // try/, example.sh and the two outputs: nothing else
}

} // namespace
