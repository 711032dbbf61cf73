// Judging one cut of the power-cut campaign and the upgrades that follow it:
// the device as the cut left it, then the upgrade after the power comes back
// (now and then cut as well), each against the uncut upgrade from the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/CampaignWorkers.h"
#include "tools/campaign/PowerCutCampaign.h"
#include "tools/campaign/PowerCutPlan.h"

namespace campaign {

// Where a run starts: the chip, the slot its record names, and whether with no
// record both slots hold an image that matches its checksum record.
struct RunStart {
    ChipSnapshot chip;
    std::optional<OsSlot> record;
    bool bothIntact = false;
    bool bootAgrees = true; // block 0's boot configuration points at the running image
};

// The start of every cut of a case: the state restored on `rig`, its record as
// it reads.
RunStart StateStart(CampaignRig& rig, const PreviousState& state);

// The cuts of one case (an upgrade kind from a state). Each cut's violations
// and findings go to `result` and the kind's `figures`, violations with their
// replay command to `report`.
class CutJudge {
public:
    CutJudge(CampaignRig& rig, const UpgradeCase& upgrade, RunStart initial, uint32_t stateIndex,
             const PowerCutOptions& options, PowerCutResult& result, KindFigures& figures,
             RunReport& report);

    // One cut point at the cut's place in the run (see PowerCutResult);
    // `cutRecovery`: the recovery is cut as well.
    void Cut(const CutPoint& cut, uint64_t cutPlace, bool cutRecovery);

private:
    const PreviousState& State() const { return *upgrade_.state; }
    RunStart ReadStart();
    void Violate(std::string text) { violations_.push_back(std::move(text)); }
    void Finding(const std::string& text);
    UpgradeOutcome RunCut(const CutPoint& cut);
    void LeftoversGoWithoutTheApplicationStep(const RunStart& cutStart, const FileTree& cutFiles);
    void SecondCut(const RunStart& cutStart, const FileTree& cutFiles,
                   const UpgradeOutcome& recovery);
    void Report();
    void JudgeCompletedRun(const UpgradeOutcome& run, const RunStart& start,
                           const std::string& what, bool count);
    void JudgeRegionsAfterRecovery(const std::string& what);
    void JudgeRegionsAfterCut(uint64_t opsDone, const StepSpans& spans, const std::string& prefix);
    void JudgeBootAfterCut(uint64_t opsDone, const StepSpans& spans, const RunStart& start,
                           OsSlot unrecorded, const std::string& prefix);
    void KeptRunningSlot(const RunStart& start, const std::string& text);
    void CheckAfterCut(uint64_t opsDone, const StepSpans& spans, const RunStart& start,
                       const std::string& prefix = "");

    CampaignRig& rig_;
    const UpgradeCase& upgrade_;
    RunStart initial_; // the state, its record as it reads
    uint32_t stateIndex_;
    const PowerCutOptions& options_;
    PowerCutResult& result_;
    KindFigures& figures_;
    RunReport& report_;
    Bytes withoutApplication_; // the state's upgrade without the application step
    std::vector<std::string> violations_;
    std::string where_;
    CutPoint current_;
    uint64_t place_ = 0;     // the cut's place in the run (see PowerCutResult)
    bool secondCut_ = false; // the recovery from the current cut was cut too
};

} // namespace campaign
