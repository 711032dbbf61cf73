// The campaigns' command lines and the fault plans they draw from a seed.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestNames.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignCommands.h"
#include "tools/campaign/DamagedPackage.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace {

// A command line and what it must leave in the fields. Where ok is false, only the refusal and its
// message are checked, so the zeros for runs and seed in those rows are never compared.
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

// The seed 123456789012 is above 4294967295, the largest 32-bit value, so it shows that all 64
// bits are read. "4x" shows that a number followed by other text is refused as a whole.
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

// An optional target is set only when its option is given, to any value of
// its type (none stands for "not given").
TEST(CampaignArgs, OptionalTargetsAreSetOnlyWhenGiven) {
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        std::optional<uint64_t> at;
        std::optional<std::string> package;
    } cases[] = {
        {"not given", {}, true, std::nullopt, std::nullopt},
        {"zero", {"--at", "0"}, true, 0, std::nullopt},
        {"the largest number", {"--at", "18446744073709551615"}, true, kLargest, std::nullopt},
        {"beyond the largest", {"--at", "18446744073709551616"}, false, std::nullopt, std::nullopt},
        {"an empty text", {"--package", ""}, true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"campaign", "power-cuts"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        std::optional<uint64_t> at;
        std::optional<std::string> package;
        const std::vector<campaign::OptionSpec> specs = {{"--at", "N", "", &at},
                                                         {"--package", "FILE", "", &package}};
        bool help = false;
        std::string error;
        ASSERT_EQ(campaign::ParseOptions(static_cast<int>(argv.size()), argv.data(), 2, specs, help,
                                         error),
                  c.ok)
            << error;
        if (c.ok) {
            EXPECT_EQ(at, c.at);
            EXPECT_EQ(package, c.package);
        }
    }
}

// A help text of several lines goes on under the column of the texts.
TEST(CampaignArgs, AHelpTextContinuesUnderItsColumn) {
    bool flag = false;
    uint32_t number = 0;
    const std::vector<campaign::OptionSpec> specs = {
        {"--flip", "A|B", "first line\nsecond line", &flag}, {"--n", "N", "one line", &number}};
    std::ostringstream out;
    campaign::PrintOptions(specs, out);
    EXPECT_EQ(out.str(), "  --flip A|B  first line\n"
                         "              second line\n"
                         "  --n N       one line\n"
                         "  --help      this text\n");
}

TEST(CampaignShards, ReadAsIndexAndCount) {
    const struct {
        const char* text;
        bool ok;
        uint64_t index;
        uint64_t count;
    } cases[] = {
        {"0/1", true, 0, 1},    {"2/3", true, 2, 3},  {"3/3", false, 0, 0}, {"0/0", false, 0, 0},
        {"1", false, 0, 0},     {"/2", false, 0, 0},  {"1/", false, 0, 0},  {"-1/2", false, 0, 0},
        {"1/2/3", false, 0, 0}, {"a/2", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        campaign::Shard shard;
        ASSERT_EQ(campaign::ParseShard(c.text, shard), c.ok);
        if (c.ok) {
            EXPECT_EQ(shard.index, c.index);
            EXPECT_EQ(shard.count, c.count);
        }
    }
}

// Shards 0/N .. N-1/N, and the workers' parts of each, take every item once.
TEST(CampaignShards, PartsTakeEveryItemOnce) {
    for (const uint64_t shards : {1u, 3u}) {
        for (const uint32_t jobs : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(shards) + " shards of " + std::to_string(jobs) + " jobs");
            std::vector<int> taken(50, 0);
            uint64_t counted = 0;
            for (uint64_t i = 0; i < shards; ++i) {
                for (uint32_t j = 0; j < jobs; ++j) {
                    const campaign::Shard part = campaign::Shard{i, shards}.Split(j, jobs);
                    counted += part.TakenOf(taken.size());
                    for (size_t item = 0; item < taken.size(); ++item) {
                        taken[item] += part.Takes(item) ? 1 : 0;
                    }
                }
            }
            EXPECT_EQ(taken, std::vector<int>(50, 1));
            EXPECT_EQ(counted, taken.size());
        }
    }
}

TEST(CampaignFaultPlans, SameSeedSameFaultsAndFactoryMarksOnlyOnErasedBlocks) {
    campaign::CampaignRig rig;
    rig.PutPackage(campaign::BuildOsPackage(campaign::SmallOsImages(1, 0x80001000)));
    // The snapshot is useful only after an upgrade that succeeded: it then has written blocks, on
    // which a factory mark would be wrong.
    ASSERT_EQ(rig.RunUpgrade().result, 1);
    const campaign::ChipSnapshot snapshot = rig.Snapshot();
    bool anyFactoryMark = false;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        // Drawn twice from the same seed, slot and snapshot; the two plans are compared by their
        // descriptions.
        const campaign::FaultPlan plan = campaign::DrawFaults(seed, OsSlot::First, snapshot);
        const campaign::FaultPlan again = campaign::DrawFaults(seed, OsSlot::First, snapshot);
        EXPECT_EQ(plan.described, again.described);
        EXPECT_FALSE(plan.described.empty());
        for (uint32_t block : plan.faults.badBlocks) {
            // A factory bad mark belongs on a block without data, so none may fall on a block that
            // the snapshot holds.
            EXPECT_FALSE(snapshot.Holds(block)) << block;
            anyFactoryMark = true;
        }
    }
    // A plan without bad blocks skips the inner loop, so without this check the test could pass
    // with no block looked at.
    EXPECT_TRUE(anyFactoryMark);
}

} // namespace

namespace {

// A campaign's main with the words after "campaign".
int CampaignMain(int (*main)(int, char**), std::vector<std::string> words) {
    // Goes in before the pointers are collected, because inserting moves the strings. The list is
    // the function's own copy, so the caller's words stay as they were.
    words.insert(words.begin(), "campaign");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return main(static_cast<int>(argv.size()), argv.data());
}

// What a campaign's main writes to standard output.
std::string OutputOf(int (*main)(int, char**), std::vector<std::string> words) {
    std::ostringstream out;
    std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
    CampaignMain(main, std::move(words));
    std::cout.rdbuf(saved);
    return out.str();
}

// Each option line of a campaign's help: "  --name VALUE  text", the name
// apart from its value and the value apart from the text.
TEST(CampaignOptions, HelpShowsEachOptionApartFromItsValue) {
    const struct {
        const char* name;
        int (*main)(int, char**);
        std::vector<std::string> words;
    } cases[] = {
        {"faults", campaign::FaultCampaignMain, {"faults", "--help"}},
        {"power-cuts", campaign::PowerCutCampaignMain, {"power-cuts", "--help"}},
        {"damaged-packages", campaign::DamagedPackagesMain, {"damaged-packages", "--help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream help(OutputOf(c.main, c.words));
        size_t options = 0;
        for (std::string line; std::getline(help, line);) {
            if (!line.starts_with("  --")) {
                continue;
            }
            ++options;
            std::istringstream words(line);
            std::string name;
            words >> name;
            EXPECT_EQ(name.find_first_not_of("-abcdefghijklmnopqrstuvwxyz"), std::string::npos)
                << line;
            EXPECT_NE(line.find("  ", 2 + name.size()), std::string::npos)
                << "no gap before the text: " << line;
        }
        EXPECT_GT(options, 2u);
    }
}

// The options that spread a campaign over processes and machines, in both
// campaigns that take them.
TEST(CampaignOptions, BothCampaignsTakeShardsWorkersAndFiguresFiles) {
    using Main = int (*)(int, char**);
    const std::pair<const char*, Main> campaigns[] = {
        {"faults", campaign::FaultCampaignMain}, {"power-cuts", campaign::PowerCutCampaignMain}};
    for (const auto& [name, main] : campaigns) {
        SCOPED_TRACE(name);
        const std::string help = OutputOf(main, {name, "--help"});
        for (const char* option : {"  --shard I/N ", "  --jobs J ", "  --figures FILE "}) {
            EXPECT_NE(help.find(option), std::string::npos) << option;
        }
    }
}

// The top-level help names each campaign as the README's table of commands does.
TEST(CampaignOptions, TopLevelHelpNamesTheCampaignsAsTheReadmeDoes) {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(readme.empty());
    std::ostringstream usage;
    campaign::PrintCampaignUsage(usage);
    for (const campaign::CampaignCommand& command : campaign::CampaignCommands()) {
        SCOPED_TRACE(command.name);
        EXPECT_NE(usage.str().find(std::string(command.name) + ": " + command.summary),
                  std::string::npos);
        const std::string row = std::string("`build/tools/campaign/campaign ") + command.name;
        const size_t at = readme.find(row);
        ASSERT_NE(at, std::string::npos);
        const std::string line = readme.substr(at, readme.find('\n', at) - at);
        EXPECT_NE(line.find(command.summary), std::string::npos) << line;
    }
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
        {"a shard beyond the count", campaign::FaultCampaignMain, {"faults", "--shard", "2/2"}},
        {"no workers", campaign::PowerCutCampaignMain, {"power-cuts", "--jobs", "0"}},
        {"no damaged offset at all",
         campaign::DamagedPackagesMain,
         {"damaged-packages", "--every", "0"}},
        {"a run that may take no time",
         campaign::DamagedPackagesMain,
         {"damaged-packages", "--run-seconds", "0"}},
        {"an unknown flip", campaign::DamagedPackagesMain, {"damaged-packages", "--flip", "none"}},
        {"an unknown option last",
         campaign::DamagedPackagesMain,
         {"damaged-packages", "--quiet", "--bogus"}},
        // Read as offset 1 and offset 7 once (a number reader that wrapped a
        // minus around and took spaces and a plus).
        {"a negative offset that wraps around",
         campaign::DamagedPackagesMain,
         {"damaged-packages", "--offset", "-18446744073709551615", "--quiet"}},
        {"a space and a plus before the offset",
         campaign::DamagedPackagesMain,
         {"damaged-packages", "--offset", " +7", "--quiet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CampaignMain(c.main, c.words), 2);
    }
}

// Of a replay, a cut beyond the run, up to the largest number (which once
// stood for "no replay" and ran every cut point of the case).
TEST(CampaignOptions, ACutBeyondTheRunIsAUsageErrorThatSaysHowLongTheRunIs) {
    const struct {
        const char* name;
        const char* option;
        const char* at;
    } cases[] = {
        {"an operation beyond the run", "--at", "99999999"},
        {"the largest operation", "--at", "18446744073709551615"},
        {"the largest file write", "--at-write", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CampaignMain(campaign::PowerCutCampaignMain,
                         {"power-cuts", "--state", "0", "--kind", "nk-same-start", c.option, c.at,
                          "--quiet"});
            ADD_FAILURE() << "no usage error";
        } catch (const campaign::UsageError& error) {
            EXPECT_NE(std::string(error.what())
                          .find(std::string(c.option) + " " + c.at + " is beyond the run"),
                      std::string::npos)
                << error.what();
        }
    }
}

} // namespace
