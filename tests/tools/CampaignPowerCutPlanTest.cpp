// Where the power-cut campaign cuts: the cut points of a case from its uncut
// run, and the cut points a sample's places pick.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestNames.h"
#include "tools/campaign/PowerCutPlan.h"

namespace {

using campaign::CutPoint;
using campaign::PowerCutOptions;
using campaign::UpgradeOutcome;

struct CutPointsCase {
    const char* name;
    UpgradeOutcome traced;
    PowerCutOptions options;
    std::vector<std::string> cuts; // CutText of each, in order
};

UpgradeOutcome Traced(uint64_t operations, uint64_t fileWrites) {
    UpgradeOutcome traced;
    traced.flashOperations = operations;
    traced.fileWrites = fileWrites;
    return traced;
}

UpgradeOutcome WithBlockZeroSpan(UpgradeOutcome traced, std::vector<uint64_t> span) {
    traced.spans.blockZero = std::move(span);
    return traced;
}

UpgradeOutcome WithApplicationStep(UpgradeOutcome traced, uint64_t firstWrite) {
    traced.appStepRan = true;
    traced.appFirstWrite = firstWrite;
    return traced;
}

PowerCutOptions Every(uint32_t every, uint32_t stepEvery = 1, uint32_t fileEvery = 1) {
    PowerCutOptions options;
    options.every = every;
    options.stepEvery = stepEvery;
    options.fileEvery = fileEvery;
    return options;
}

PowerCutOptions Replay(std::optional<uint64_t> at, std::optional<uint64_t> atWrite) {
    PowerCutOptions options = Every(1);
    options.at = at;
    options.atWrite = atWrite;
    return options;
}

class CampaignCutPoints : public ::testing::TestWithParam<CutPointsCase> {};

TEST_P(CampaignCutPoints, OfTheTracedRun) {
    const CutPointsCase& c = GetParam();
    std::vector<std::string> cuts;
    for (const CutPoint& cut : campaign::CutPoints(c.traced, c.options)) {
        cuts.push_back(campaign::CutText(cut));
    }
    EXPECT_EQ(cuts, c.cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, CampaignCutPoints,
    ::testing::Values(CutPointsCase{"EveryKthOperation",
                                    Traced(10, 0),
                                    Every(4),
                                    {"operation 0", "operation 4", "operation 8"}},
                      CutPointsCase{"EveryZeroIsEveryOne",
                                    Traced(3, 0),
                                    Every(0),
                                    {"operation 0", "operation 1", "operation 2"}},
                      // A step's first two and last two operations are cut whatever M is.
                      CutPointsCase{"StepEdgesWhateverTheStepEvery",
                                    WithBlockZeroSpan(Traced(100, 0), {10, 11, 12, 13, 14, 15, 16}),
                                    Every(1000, 100),
                                    {"operation 0", "operation 10", "operation 11", "operation 15",
                                     "operation 16"}},
                      CutPointsCase{
                          "EachRunOfOperationsInASpanIsAStep",
                          WithBlockZeroSpan(Traced(100, 0), {10, 11, 12, 50, 51, 52, 53, 54}),
                          Every(1000, 100),
                          {"operation 0", "operation 10", "operation 11", "operation 12",
                           "operation 50", "operation 51", "operation 53", "operation 54"}},
                      CutPointsCase{"AStepOfOneOperation",
                                    WithBlockZeroSpan(Traced(100, 0), {7}),
                                    Every(1000, 100),
                                    {"operation 0", "operation 7"}},
                      CutPointsCase{"EveryStepOperationWithStepEveryOne",
                                    WithBlockZeroSpan(Traced(100, 0), {20, 21, 22, 23, 24}),
                                    Every(1000, 1),
                                    {"operation 0", "operation 20", "operation 21", "operation 22",
                                     "operation 23", "operation 24"}},
                      // File writes after the operations; the application step's all.
                      CutPointsCase{"FileWritesAndEveryOneOfTheApplicationStep",
                                    WithApplicationStep(Traced(0, 10), 7),
                                    Every(25, 1, 4),
                                    {"file write 0", "file write 4", "file write 7", "file write 8",
                                     "file write 9"}},
                      CutPointsCase{"OperationsBeforeFileWrites",
                                    Traced(2, 2),
                                    Every(1),
                                    {"operation 0", "operation 1", "file write 0", "file write 1"}},
                      CutPointsCase{"NothingToCut", Traced(0, 0), Every(1), {}},
                      CutPointsCase{"ReplayOfOneOperation",
                                    WithBlockZeroSpan(Traced(100, 5), {10, 11}),
                                    Replay(42, std::nullopt),
                                    {"operation 42"}},
                      CutPointsCase{"ReplayOfOneFileWrite",
                                    Traced(100, 5),
                                    Replay(std::nullopt, 3),
                                    {"file write 3"}}),
    qxtest::CaseName());

// A sample's place (0 <= place < 1) picks the cut point at that fraction of
// the case's points; the last place picks the last point, never one beyond.
TEST(CampaignSampledCuts, PlacesPickPointsWithinTheCase) {
    const std::vector<CutPoint> all = {{false, 0}, {false, 25}, {false, 50}, {true, 0}};
    const struct {
        const char* name;
        double place;
        std::string cut;
    } cases[] = {
        {"first", 0.0, "operation 0"},
        {"just below a quarter", 0.2499, "operation 0"},
        {"a quarter", 0.25, "operation 25"},
        {"just below the end", 0.999999999, "file write 0"},
        {"the end itself", 1.0, "file write 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<campaign::NumberedCut> cuts = campaign::SampledCuts(all, {{17, c.place}});
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].first, 17u);
        EXPECT_EQ(campaign::CutText(cuts[0].second), c.cut);
    }
}

TEST(CampaignSampledCuts, ACaseWithoutCutPointsHasNoneToPick) {
    EXPECT_TRUE(campaign::SampledCuts({}, {{0, 0.0}, {1, 0.5}}).empty());
}

} // namespace
