// A campaign's runs over shards and worker processes: the results that add up,
// the workers that report and fail, and the shards of the fault and power-cut
// campaigns, which together must be exactly the whole campaign.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/campaign/CampaignWorkers.h"
#include "tools/campaign/FaultCampaign.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace {

using campaign::KeyedTexts;
using campaign::OrderedTexts;
using campaign::Shard;

struct Inner {
    uint32_t count = 0;
    std::map<std::string, uint32_t> byName;
    template <typename Visit> void Fields(Visit& visit) {
        visit("count", count);
        visit("byName", byName);
    }
};

// Every kind of field a result may have.
struct Sample {
    uint32_t small = 0;
    uint64_t large = 0;
    std::map<std::string, uint32_t> counts;
    OrderedTexts ordered;
    KeyedTexts keyed;
    std::map<std::string, Inner> nested;
    template <typename Visit> void Fields(Visit& visit) {
        visit("small", small);
        visit("large", large);
        visit("counts", counts);
        visit("ordered", ordered);
        visit("keyed", keyed);
        visit("nested", nested);
    }
};

TEST(CampaignResults, AddUpAfterTheirWayThroughText) {
    Sample part;
    part.small = 3;
    part.large = uint64_t{1} << 40;
    part.counts = {{"success verified", 2}, {"with\ttab and\nline", 1}};
    part.ordered = {{7, "seed 7: a \\ backslash"}, {2, "seed 2: first"}};
    part.keyed = {{0, "case 0"}};
    part.nested["all-images"].count = 5;
    part.nested["all-images"].byName["boot logo"] = 4;
    part.nested["nk-new-start"].count = 1;

    const std::string encoded = campaign::EncodeResult(part);
    Sample total;
    campaign::AddEncodedResult(encoded, total);
    campaign::AddEncodedResult(encoded, total);
    campaign::SortByPlace(total.ordered);

    EXPECT_EQ(total.small, 6u);
    EXPECT_EQ(total.large, uint64_t{2} << 40);
    EXPECT_EQ(total.counts, (std::map<std::string, uint32_t>{{"success verified", 4},
                                                             {"with\ttab and\nline", 2}}));
    EXPECT_EQ(total.ordered, (OrderedTexts{{2, "seed 2: first"},
                                           {2, "seed 2: first"},
                                           {7, "seed 7: a \\ backslash"},
                                           {7, "seed 7: a \\ backslash"}}));
    EXPECT_EQ(total.keyed, part.keyed) << "the same text from every worker, kept once";
    EXPECT_EQ(total.nested["all-images"].count, 10u);
    EXPECT_EQ(total.nested["all-images"].byName["boot logo"], 8u);
    EXPECT_EQ(total.nested["nk-new-start"].count, 2u);
}

TEST(CampaignResults, ADamagedResultIsAnError) {
    for (const char* damaged : {"small\t\tx\n", "small 3\n", "small\t\t\n"}) {
        SCOPED_TRACE(damaged);
        Sample total;
        EXPECT_THROW(campaign::AddEncodedResult(damaged, total), std::runtime_error);
    }
}

// Records what the workers report.
class RecordingReport final : public campaign::RunReport {
public:
    void Print(const std::string& lines) override { printed.push_back(lines); }
    void Note(const std::string& lines) override { notes.push_back(lines); }
    void Progress(uint64_t done, uint64_t total, uint64_t) override {
        lastDone = done;
        lastTotal = total;
    }
    std::vector<std::string> printed;
    std::vector<std::string> notes;
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
};

// Items 0..19 of the shard, each printed and kept in the result by its place.
std::string TakeItems(const Shard& shard, campaign::RunReport& report) {
    Sample result;
    const uint64_t total = shard.TakenOf(20);
    for (uint64_t item = 0; item < 20; ++item) {
        if (shard.Takes(item)) {
            report.Print("item " + std::to_string(item) + "\n");
            result.ordered.emplace_back(item, "pid " + std::to_string(getpid()));
            ++result.small;
            report.Progress(result.small, total, 0);
        }
    }
    report.Note("worker of " + shard.Text() + " done\n");
    return campaign::EncodeResult(result);
}

TEST(CampaignWorkers, TogetherTakeEveryItemOfTheShardOnce) {
    for (const uint32_t jobs : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        RecordingReport report;
        Sample total;
        campaign::RunShard(jobs, Shard{1, 2}, TakeItems, report, [&](std::string_view encoded) {
            campaign::AddEncodedResult(encoded, total);
        });
        campaign::SortByPlace(total.ordered);
        std::vector<uint64_t> items;
        std::set<std::string> processes;
        for (const auto& [item, text] : total.ordered) {
            items.push_back(item);
            processes.insert(text);
        }
        EXPECT_EQ(items, (std::vector<uint64_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
        EXPECT_EQ(total.small, 10u);
        EXPECT_EQ(processes.size(), jobs) << "each worker a process of its own";
        std::sort(report.printed.begin(), report.printed.end());
        EXPECT_EQ(report.printed.size(), 10u);
        EXPECT_EQ(report.printed.front(), "item 1\n");
        EXPECT_EQ(report.notes.size(), jobs);
        EXPECT_EQ(report.lastDone, 10u);
        EXPECT_EQ(report.lastTotal, 10u);
    }
}

TEST(CampaignWorkers, AWorkerThatFailsFailsTheCampaignAfterTheOthersEnded) {
    const struct {
        const char* name;
        campaign::ShardWork work;
        bool usage;
        const char* text;
    } cases[] = {
        {"usage error",
         [](const Shard& shard, campaign::RunReport&) -> std::string {
             if (shard.index == 1) {
                 throw campaign::UsageError("--at 9 is beyond the run");
             }
             return {};
         },
         true, "--at 9 is beyond the run"},
        {"exception",
         [](const Shard& shard, campaign::RunReport&) -> std::string {
             if (shard.index == 0) {
                 throw std::runtime_error("the uncut upgrade crashed");
             }
             return {};
         },
         false, "the uncut upgrade crashed"},
        {"ended without its result",
         [](const Shard& shard, campaign::RunReport&) -> std::string {
             if (shard.index == 1) {
                 _exit(7);
             }
             return {};
         },
         false, "the worker of shard 1/2 ended with exit status 7 before it sent its result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReport report;
        uint32_t added = 0;
        try {
            campaign::RunShard(2, Shard{}, c.work, report, [&](std::string_view) { ++added; });
            ADD_FAILURE() << "no error";
        } catch (const campaign::UsageError& e) {
            EXPECT_TRUE(c.usage);
            EXPECT_STREQ(e.what(), c.text);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.usage);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(added, 0u) << "no part of a failed campaign is added";
    }
}

// The verbose lines of a campaign's parts, and their figures added up.
template <typename Result, typename Options, typename Run>
std::pair<std::multiset<std::string>, Result>
RunParts(const Options& options, const std::vector<std::pair<Shard, uint32_t>>& parts, Run run) {
    std::multiset<std::string> lines; // a sample may draw one cut point twice
    Result total;
    for (const auto& [shard, jobs] : parts) {
        RecordingReport report;
        campaign::RunShard(
            jobs, shard,
            [&](const Shard& part, campaign::RunReport& partReport) {
                Options partOptions = options;
                partOptions.shard = part;
                Result result = run(partOptions, partReport);
                return campaign::EncodeResult(result);
            },
            report, [&](std::string_view encoded) { campaign::AddEncodedResult(encoded, total); });
        lines.insert(report.printed.begin(), report.printed.end());
    }
    return {lines, total};
}

// The campaign states, made once for the shards' tests (the workers share them).
class CampaignRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        campaign::CampaignRig rig;
        states_ = new campaign::CampaignStates(campaign::MakeCampaignStates(rig));
    }
    static void TearDownTestSuite() {
        delete states_;
        states_ = nullptr;
    }
    static const campaign::CampaignStates& States() { return *states_; }

private:
    static campaign::CampaignStates* states_;
};

campaign::CampaignStates* CampaignRuns::states_ = nullptr;

TEST_F(CampaignRuns, TheFaultCampaignsShardsTogetherAreTheWholeCampaign) {
    campaign::FaultOptions options;
    options.runs = 3;
    options.seed = 11; // states 2 to 4
    options.verbose = true;
    const auto run = [](const campaign::FaultOptions& o, campaign::RunReport& report) {
        return campaign::RunFaultCampaign(o, States(), report);
    };
    auto [wholeLines, whole] =
        RunParts<campaign::FaultCampaignResult>(options, {{Shard{}, 1}}, run);
    auto [partLines, parts] =
        RunParts<campaign::FaultCampaignResult>(options, {{Shard{0, 2}, 1}, {Shard{1, 2}, 2}}, run);
    EXPECT_EQ(partLines, wholeLines);
    EXPECT_EQ(wholeLines.size(), 3u + whole.violating.size())
        << "a line per run, a violation's block";
    EXPECT_EQ(parts.runs, 3u);
    EXPECT_EQ(parts.outcomes, whole.outcomes);
    EXPECT_EQ(parts.regions, whole.regions);
    EXPECT_EQ(parts.judged, whole.judged);
    campaign::SortByPlace(parts.violating);
    EXPECT_EQ(parts.violating, whole.violating);
}

// Every K-th cut point of each case, and a seeded sample of them.
TEST_F(CampaignRuns, ThePowerCutCampaignsShardsTogetherAreTheWholeCampaign) {
    campaign::PowerCutOptions every;
    every.state = 2;
    every.kind = campaign::UpgradeKind::NkSameStart;
    every.every = 30000;
    every.stepEvery = 1000;
    every.fileEvery = 1000;
    every.secondCutEvery = 2;
    every.verbose = true;
    campaign::PowerCutOptions sample = every;
    sample.sample = 3;
    sample.seed = 5;
    const auto run = [](const campaign::PowerCutOptions& o, campaign::RunReport& report) {
        return campaign::RunPowerCutCampaign(o, States(), report);
    };
    for (const auto& [name, options] : {std::pair{"every K-th", every}, {"a sample", sample}}) {
        SCOPED_TRACE(name);
        auto [wholeLines, whole] = RunParts<campaign::PowerCutResult>(options, {{Shard{}, 1}}, run);
        auto [partLines, parts] =
            RunParts<campaign::PowerCutResult>(options, {{Shard{0, 2}, 1}, {Shard{1, 2}, 2}}, run);
        EXPECT_EQ(partLines, wholeLines);
        EXPECT_GE(whole.cuts, 3u);
        EXPECT_EQ(parts.cuts, whole.cuts);
        EXPECT_EQ(parts.counts, whole.counts);
        EXPECT_EQ(parts.byKind["nk-same-start"].secondCuts,
                  whole.byKind["nk-same-start"].secondCuts);
        EXPECT_EQ(parts.regionJudgements, whole.regionJudgements);
        EXPECT_EQ(parts.cases, whole.cases);
        campaign::SortByPlace(parts.violations);
        EXPECT_EQ(parts.violations, whole.violations);
    }
}

} // namespace

namespace {

// Seed 1851 (state 6) brings a lasting two-bit flip of the bad-block byte of an
// emergency logo block: every reader skips that block, before the run as after
// it, so the logo's references must be read with the flip in place; with the
// state's own references the logo was judged neither old nor new although no
// step wrote it.
TEST_F(CampaignRuns, ALastingFlipOfALogoBlocksMarkMovesTheReferencesToo) {
    campaign::FaultOptions options;
    options.runs = 1;
    options.seed = 1851;
    RecordingReport report;
    const campaign::FaultCampaignResult result =
        campaign::RunFaultCampaign(options, States(), report);
    ASSERT_EQ(result.runs, 1u);
    for (const auto& [verdict, count] : result.regions) {
        EXPECT_EQ(verdict.find("not rewritten"), std::string::npos) << verdict;
    }
}

} // namespace
