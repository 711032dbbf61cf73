// Every program, command and script answers --help with its usage on standard
// output and exit status 0, without doing any of its work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"

namespace {

struct HelpCase {
    const char* name;
    std::vector<std::string> argv; // a program below the build folder, or a script
    const char* usage;             // a piece of the usage text
};

std::string Program(const std::string& relative) {
    return (e2e::BinaryDir() / relative).string();
}

std::string Script(const std::string& name) {
    return std::string(QX_SOURCE_DIR) + "/scripts/" + name;
}

class CommandHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(CommandHelp, ExitsZeroWithItsUsage) {
    qxtest::TempFolder work;
    std::vector<std::string> argv = GetParam().argv;
    if (argv[0].ends_with(".sh")) {
        argv[0] = Script(argv[0]);
        argv.insert(argv.begin(), "/bin/bash");
    } else {
        argv[0] = Program(argv[0]);
    }
    const e2e::ProcessResult result =
        e2e::Run(argv, std::chrono::milliseconds(30000), work / "output.txt");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(GetParam().usage), std::string::npos) << result.output;
}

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
        HelpCase{"sanitizeScript", {"sanitize.sh", "--help"}, "address"}),
    qxtest::CaseName());

} // namespace
