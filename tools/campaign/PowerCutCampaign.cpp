// The run loop of the power-cut campaign: each case chosen (and, of a sample,
// drawn) traced uncut, then cut at the points its part takes.
#include "tools/campaign/PowerCutCampaign.h"

#include <stdexcept>

#include "platform/sim/DebugLines.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/PowerCutJudge.h"
#include "tools/campaign/PowerCutPlan.h"

namespace campaign {

namespace {

// A cut to replay that the uncut run never reaches is a usage error.
void CheckReplayWithinRun(const PowerCutOptions& options, const UpgradeOutcome& traced,
                          uint32_t index, UpgradeKind kind) {
    if ((options.at && *options.at >= traced.flashOperations) ||
        (options.atWrite && *options.atWrite >= traced.fileWrites)) {
        throw UsageError((options.at ? "--at " + std::to_string(*options.at)
                                     : "--at-write " + std::to_string(*options.atWrite)) +
                         " is beyond the run: an uncut upgrade from state " +
                         std::to_string(index) + " (" + UpgradeKindName(kind) + ") has " +
                         std::to_string(traced.flashOperations) + " flash operations and " +
                         std::to_string(traced.fileWrites) + " file writes");
    }
}

// "state 1 (record names 2nd) all-images: 34435 operations, ...; 4 cut points"
std::string CaseLine(uint32_t index, const UpgradeCase& upgrade, uint64_t cutPoints) {
    const UpgradeOutcome& traced = upgrade.traced;
    const std::string name = "state " + std::to_string(index) + " (" + upgrade.state->name + ") " +
                             UpgradeKindName(upgrade.kind);
    return name + ": " + std::to_string(traced.flashOperations) + " operations, " +
           std::to_string(traced.fileWrites) + " file writes, uncut " +
           (upgrade.uncutSucceeds ? "succeeds" : "fails") +
           (traced.spans.slotRecord.empty()
                ? std::string()
                : ", records switched in operations " +
                      std::to_string(traced.spans.slotRecord.front()) + "-" +
                      std::to_string(traced.spans.slotRecord.back())) +
           (traced.spans.bootConfig.empty()
                ? std::string()
                : ", block 0 for the boot configuration in operations " +
                      std::to_string(traced.spans.bootConfig.front()) + "-" +
                      std::to_string(traced.spans.bootConfig.back())) +
           "; " + std::to_string(cutPoints) + " cut points";
}

// The campaign's cases one after the other on one rig, the progress counted
// over all of them.
class PowerCutRun {
public:
    PowerCutRun(const PowerCutOptions& options, const CampaignStates& states, RunReport& report)
        : options_(options), states_(states), report_(report),
          cases_(ChooseCases(options, states.states.size())),
          sample_(DrawCutSample(options, cases_.size())),
          total_(options.sample ? options.shard.TakenOf(*options.sample) : 0) {}

    PowerCutResult Run() {
        for (size_t c = 0; c < cases_.size(); ++c) {
            if (options_.sample && sample_.draws.count(c) == 0) {
                continue;
            }
            RunCase(c);
        }
        return std::move(result_);
    }

private:
    void RunCase(size_t c) {
        const auto [index, kind] = cases_[c];
        const PreviousState& state = states_.states[index];
        const UpgradeCase upgrade = MakeUpgradeCase(rig_, state, kind);
        if (upgrade.traced.crashed) {
            throw std::runtime_error("the uncut upgrade crashed: " + upgrade.traced.crash);
        }
        CheckReplayWithinRun(options_, upgrade.traced, index, kind);
        RunStart initial = StateStart(rig_, state);
        const std::vector<CutPoint> all = CutPoints(upgrade.traced, options_);
        // The case's cut points this part takes.
        std::vector<NumberedCut> points;
        if (options_.sample) {
            points = SampledCuts(all, sample_.draws.at(c));
        } else {
            points = ShardCuts(all, options_.shard);
            total_ += points.size();
        }
        const std::string line =
            CaseLine(index, upgrade, options_.sample ? sample_.drawsOfCase.at(c) : all.size());
        result_.cases.emplace(c, line);
        report_.Note(line + "\n");
        CutJudge judge(rig_, upgrade, std::move(initial), index, options_, result_,
                       result_.byKind[UpgradeKindName(kind)], report_);
        for (const auto& [number, point] : points) {
            const bool cutRecovery =
                options_.secondCutEvery != 0 && number % options_.secondCutEvery == 0;
            judge.Cut(point, (uint64_t{c} << 32) | number, cutRecovery);
            report_.Progress(++done_, total_, result_.violatingCuts);
        }
    }

    const PowerCutOptions& options_;
    const CampaignStates& states_;
    RunReport& report_;
    CampaignRig rig_;
    std::vector<PowerCutCase> cases_;
    CutSample sample_;
    PowerCutResult result_;
    uint64_t done_ = 0;
    uint64_t total_;
};

} // namespace

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, const CampaignStates& states,
                                   RunReport& report) {
    PowerCutRun run(options, states, report);
    platform::sim::SetDebugToStderr(options.debug);
    return run.Run();
}

} // namespace campaign
