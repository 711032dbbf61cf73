// The campaigns' command lines and the fault plans they draw from a seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestNames.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace {

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    bool help;
    uint32_t runs;
    uint64_t seed;
    bool quiet;
};

class CampaignArgsCases : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CampaignArgsCases, ReadsIntoTheirFields) {
    const ArgsCase& c = GetParam();
    std::vector<std::string> words = {"campaign", "faults"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    uint32_t runs = 7;
    uint64_t seed = 1;
    bool quiet = false;
    const std::vector<campaign::OptionSpec> specs = {
        {"--runs", "N", "", &runs}, {"--seed", "S", "", &seed}, {"--quiet", "", "", &quiet}};
    bool help = false;
    std::string error;
    EXPECT_EQ(
        campaign::ParseOptions(static_cast<int>(argv.size()), argv.data(), 2, specs, help, error),
        c.ok)
        << error;
    EXPECT_EQ(error.empty(), c.ok);
    if (c.ok) {
        EXPECT_EQ(help, c.help);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(seed, c.seed);
        EXPECT_EQ(quiet, c.quiet);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CampaignArgsCases,
    ::testing::Values(ArgsCase{"Defaults", {}, true, false, 7, 1, false},
                      ArgsCase{"All",
                               {"--runs", "40", "--seed", "123456789012", "--quiet"},
                               true,
                               false,
                               40,
                               123456789012,
                               true},
                      ArgsCase{"Help", {"--help"}, true, true, 7, 1, false},
                      ArgsCase{"NotANumber", {"--runs", "4x"}, false, false, 0, 0, false},
                      ArgsCase{"Negative", {"--runs", "-1"}, false, false, 0, 0, false},
                      ArgsCase{"MissingValue", {"--seed"}, false, false, 0, 0, false},
                      ArgsCase{"Unknown", {"--every", "3"}, false, false, 0, 0, false}),
    qxtest::CaseName());

TEST(CampaignFaultPlans, SameSeedSameFaultsAndFactoryMarksOnlyOnErasedBlocks) {
    campaign::CampaignRig rig;
    rig.PutPackage(campaign::BuildOsPackage(campaign::SmallOsImages(1, 0x80001000)));
    ASSERT_EQ(rig.RunUpgrade().result, 1);
    const campaign::ChipSnapshot snapshot = rig.Snapshot();
    bool anyFactoryMark = false;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        const campaign::FaultPlan plan = campaign::DrawFaults(seed, OsSlot::First, snapshot);
        const campaign::FaultPlan again = campaign::DrawFaults(seed, OsSlot::First, snapshot);
        EXPECT_EQ(plan.described, again.described);
        EXPECT_FALSE(plan.described.empty());
        for (uint32_t block : plan.faults.badBlocks) {
            EXPECT_FALSE(snapshot.Holds(block)) << block;
            anyFactoryMark = true;
        }
    }
    EXPECT_TRUE(anyFactoryMark);
}

} // namespace

namespace {

// A campaign's main with the words after "campaign".
int CampaignMain(int (*main)(int, char**), std::vector<std::string> words) {
    words.insert(words.begin(), "campaign");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return main(static_cast<int>(argv.size()), argv.data());
}

TEST(CampaignOptions, ValuesOutsideTheirRangeAreUsageErrors) {
    const struct {
        const char* name;
        int (*main)(int, char**);
        std::vector<std::string> words;
    } cases[] = {
        {"no cut at all", campaign::PowerCutCampaignMain, {"power-cuts", "--every", "0"}},
        {"no step cut", campaign::PowerCutCampaignMain, {"power-cuts", "--step-every", "0"}},
        {"a state beyond the last", campaign::PowerCutCampaignMain, {"power-cuts", "--state", "9"}},
        {"an unknown kind", campaign::PowerCutCampaignMain, {"power-cuts", "--kind", "logos"}},
        {"two cuts to replay",
         campaign::PowerCutCampaignMain,
         {"power-cuts", "--at", "1", "--at-write", "1"}},
        {"no runs", campaign::FaultCampaignMain, {"faults", "--runs", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CampaignMain(c.main, c.words), 2);
    }
}

TEST(CampaignOptions, ACutBeyondTheRunIsAUsageErrorThatSaysHowLongTheRunIs) {
    try {
        CampaignMain(campaign::PowerCutCampaignMain,
                     {"power-cuts", "--state", "0", "--kind", "nk-same-start", "--at", "99999999",
                      "--quiet"});
        FAIL() << "no usage error";
    } catch (const campaign::UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("--at 99999999 is beyond the run"),
                  std::string::npos)
            << error.what();
    }
}

} // namespace
