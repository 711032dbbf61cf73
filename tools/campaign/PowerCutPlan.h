// Where the power-cut campaign cuts: the cases the options choose, the cut
// points of one case from its uncut run, and the sample drawn among all cases'
// cut points.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/PowerCutCampaign.h"

namespace campaign {

// Where the power goes: before a flash operation or before a file write.
struct CutPoint {
    bool fileWrite = false;
    uint64_t at = 0;
};

// "operation 120", "file write 3"
std::string CutText(const CutPoint& cut);

// The cuts of one case: every `every`-th operation, every `stepEvery`-th of the
// single-copy and record steps (their edges always), every `fileEvery`-th file
// write and every write of the application step; the one cut of --at or
// --at-write alone.
std::vector<CutPoint> CutPoints(const UpgradeOutcome& traced, const PowerCutOptions& options);

// A case: the starting state's index and the upgrade kind.
using PowerCutCase = std::pair<uint32_t, UpgradeKind>;

// The cases of `stateCount` states the options choose, in run order.
std::vector<PowerCutCase> ChooseCases(const PowerCutOptions& options, size_t stateCount);

// A sample: each draw a case and a place among its cut points (0 <= place < 1),
// so that only the drawn cases are traced; draw i belongs to the shard that
// takes i.
struct CutSample {
    using Draw = std::pair<uint64_t, double>;  // the draw's number, its place
    std::map<size_t, std::vector<Draw>> draws; // this shard's, by case
    std::map<size_t, uint64_t> drawsOfCase;    // every shard's
};
CutSample DrawCutSample(const PowerCutOptions& options, size_t caseCount);

// A case's cut point with its number (for the shards and the second cuts), in
// the case or in the sample.
using NumberedCut = std::pair<uint64_t, CutPoint>;

// The case's cut points `all` that a part takes: those its sample drew, by
// their places (none of a case without cut points) ...
std::vector<NumberedCut> SampledCuts(const std::vector<CutPoint>& all,
                                     const std::vector<CutSample::Draw>& draws);
// ... or, without a sample, those its shard takes.
std::vector<NumberedCut> ShardCuts(const std::vector<CutPoint>& all, const Shard& shard);

} // namespace campaign
