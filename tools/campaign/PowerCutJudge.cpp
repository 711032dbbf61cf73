#include "tools/campaign/PowerCutJudge.h"

#include <algorithm>
#include <array>

namespace campaign {

namespace {

bool InSpan(const std::vector<uint64_t>& span, uint64_t opsDone) {
    return !span.empty() && opsDone > span.front() && opsDone <= span.back();
}

} // namespace

RunStart StateStart(CampaignRig& rig, const PreviousState& state) {
    RestoreState(rig, state);
    RunStart initial{state.chip, rig.ReadSlotRecord(), false, true};
    const BootAgreement stateBoot =
        rig.JudgeBootConfiguration(initial.record.value_or(state.previous));
    initial.bootAgrees = stateBoot.judged && stateBoot.agrees;
    return initial;
}

CutJudge::CutJudge(CampaignRig& rig, const UpgradeCase& upgrade, RunStart initial,
                   uint32_t stateIndex, const PowerCutOptions& options, PowerCutResult& result,
                   KindFigures& figures, RunReport& report)
    : rig_(rig), upgrade_(upgrade), initial_(std::move(initial)), stateIndex_(stateIndex),
      options_(options), result_(result), figures_(figures), report_(report),
      withoutApplication_(
          upgrade.hasApp ? UpgradeKindPackage(*upgrade.state, UpgradeKind::NkSameStart) : Bytes{}) {
}

RunStart CutJudge::ReadStart() {
    RunStart start{rig_.Snapshot(), rig_.ReadSlotRecord(), false, true};
    if (!start.record) {
        const std::array<bool, 2> intact = rig_.SlotsIntact();
        start.bothIntact = intact[0] && intact[1];
    }
    const BootAgreement boot = rig_.JudgeBootConfiguration(start.record.value_or(State().previous));
    start.bootAgrees = boot.judged && boot.agrees;
    return start;
}

void CutJudge::Finding(const std::string& text) {
    result_.findings.emplace_back(place_, where_ + ": " + text);
}

UpgradeOutcome CutJudge::RunCut(const CutPoint& cut) {
    NandFaults faults;
    FileFaults files;
    (cut.fileWrite ? files.powerCutAfter : faults.powerCutAfter) = cut.at;
    RestoreState(rig_, State(), faults, files);
    return rig_.RunUpgrade();
}

void CutJudge::Cut(const CutPoint& cut, uint64_t cutPlace, bool cutRecovery) {
    violations_.clear();
    current_ = cut;
    place_ = cutPlace;
    where_ = "state " + std::to_string(stateIndex_) + " " + UpgradeKindName(upgrade_.kind) +
             " cut before " + CutText(cut);
    const UpgradeOutcome run = RunCut(cut);
    if (run.crashed) {
        Violate("the upgrade crashed: " + run.crash);
    }
    if (!run.powerCut) {
        Violate("the power cut never came (" + std::to_string(run.flashOperations) +
                " operations, " + std::to_string(run.fileWrites) + " file writes)");
    }
    CheckAfterCut(run.flashOperations, upgrade_.traced.spans, initial_);

    // Power back: the device as the cut left it.
    const RunStart cutStart = ReadStart();
    const FileTree cutFiles = ReadFileTree(rig_.AppFolder());
    LeftoversGoWithoutTheApplicationStep(cutStart, cutFiles);
    rig_.Restore(cutStart.chip, State().faults);
    const UpgradeOutcome again = rig_.RunUpgrade();
    JudgeCompletedRun(again, cutStart, "the upgrade after the cut", true);

    secondCut_ = cutRecovery && !again.crashed;
    if (secondCut_) {
        SecondCut(cutStart, cutFiles, again);
    }
    ++result_.cuts;
    ++figures_.cuts;
    Report();
}

// A cut that left temporaries of the application step: an upgrade without
// that step must remove them too (else a device whose next packages bring
// no application keeps them for good). Afterwards the device is put back
// as the cut left it.
void CutJudge::LeftoversGoWithoutTheApplicationStep(const RunStart& cutStart,
                                                    const FileTree& cutFiles) {
    const bool temporaries = std::any_of(cutFiles.begin(), cutFiles.end(), [](const auto& file) {
        return IsApplicationTemporary(file.first);
    });
    if (!temporaries || withoutApplication_.empty()) {
        return;
    }
    ++result_.counts["cuts that left application temporaries, then an upgrade without the "
                     "application step"];
    rig_.PutPackage(withoutApplication_);
    rig_.Restore(cutStart.chip, State().faults);
    const UpgradeOutcome run = rig_.RunUpgrade();
    if (run.crashed) {
        Violate("the upgrade without the application step after the cut crashed: " + run.crash);
    }
    for (const std::string& left : rig_.StagingFilesLeft()) {
        Violate("the upgrade without the application step after the cut left the "
                "temporary " +
                left);
    }
    rig_.PutPackage(upgrade_.package);
    WriteFileTree(rig_.AppFolder(), cutFiles);
}

// The recovery cut as well (in its record switch, else half-way), then a
// third upgrade that must end as the uncut one does.
void CutJudge::SecondCut(const RunStart& cutStart, const FileTree& cutFiles,
                         const UpgradeOutcome& recovery) {
    NandFaults faults = State().faults;
    FileFaults files;
    if (!recovery.spans.slotRecord.empty()) {
        faults.powerCutAfter = recovery.spans.slotRecord[recovery.spans.slotRecord.size() / 2];
    } else if (recovery.flashOperations != 0) {
        faults.powerCutAfter = recovery.flashOperations / 2;
    } else if (recovery.fileWrites != 0) {
        files.powerCutAfter = recovery.fileWrites / 2;
    } else {
        return;
    }
    rig_.Restore(cutStart.chip, faults, files);
    WriteFileTree(rig_.AppFolder(), cutFiles);
    const UpgradeOutcome second = rig_.RunUpgrade();
    ++figures_.secondCuts;
    ++result_.counts["second cuts (the recovery cut too)"];
    if (second.crashed) {
        Violate("the recovery upgrade cut again crashed: " + second.crash);
    }
    CheckAfterCut(second.flashOperations, recovery.spans, cutStart, "after the second cut: ");
    const RunStart secondStart = ReadStart();
    rig_.Restore(secondStart.chip, State().faults);
    JudgeCompletedRun(rig_.RunUpgrade(), secondStart, "the upgrade after the second cut", false);
}

void CutJudge::Report() {
    if (options_.verbose) {
        report_.Print(where_ + (violations_.empty() ? "" : " VIOLATION") + "\n");
    }
    if (violations_.empty()) {
        return;
    }
    ++result_.violatingCuts;
    std::string block = "VIOLATION " + where_ + " (" + State().name + ")\n";
    for (const std::string& v : violations_) {
        block += "  " + v + "\n";
        result_.violations.emplace_back(place_, where_ + ": " + v);
    }
    block += "  replay: campaign power-cuts --state " + std::to_string(stateIndex_) + " --kind " +
             UpgradeKindName(upgrade_.kind) + (current_.fileWrite ? " --at-write " : " --at ") +
             std::to_string(current_.at) + (secondCut_ ? " --second-cut-every 1" : "") + "\n";
    report_.Print(block);
}

// A completed upgrade after a cut, from `start` whose record named
// `running`: it must end as the uncut upgrade from the state does, leave
// the slot of the image the device ran alone and no staging or temporary
// file behind.
void CutJudge::JudgeCompletedRun(const UpgradeOutcome& run, const RunStart& start,
                                 const std::string& what, bool count) {
    if (run.crashed) {
        Violate(what + " crashed: " + run.crash);
        return;
    }
    const std::vector<std::string> left = rig_.StagingFilesLeft();
    if (!left.empty()) {
        if (count) {
            ++figures_.stagingLeft;
        }
        Violate(what + " left the staging or temporary file " + left.front());
    }
    if (!rig_.ChangedBlocks(State().chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
        Violate(what + " changed blocks at or beyond block " + std::to_string(kFirstBlockOutside));
    }
    if (upgrade_.hasOs) {
        KeptRunningSlot(start, what + " changed ");
    }
    const BootAgreement boot = rig_.JudgeBootConfiguration(start.record.value_or(State().previous));
    if (!boot.agrees) {
        Violate(what + " left block 0 and the slot record disagreeing: " + boot.text);
    }
    const FileTree files = ReadFileTree(rig_.AppFolder());
    if (!upgrade_.uncutSucceeds) {
        // The uncut upgrade fails on the state's bad blocks: so must this one,
        // leaving a valid record and every file old or new.
        if (run.upgradeResult == 1) {
            Violate(what + " succeeded, but the uncut upgrade from the state fails");
        }
        if (upgrade_.hasOs && initial_.record && !rig_.ReadSlotRecord()) {
            Violate(what + " failed and left no valid slot record");
        }
        for (const std::string& file :
             FilesNeitherOldNorNew(files, State().files, upgrade_.filesAfter)) {
            Violate(what + " failed and left " + file + " (neither old nor new)");
        }
        for (const std::string& folder : NewFolders(files, State().files)) {
            Violate(what + " failed and left the new folder " + folder);
        }
        return;
    }
    if (run.upgradeResult != 1) {
        Violate(what + " failed: " + PanelText(run.panels));
        return;
    }
    if (upgrade_.hasOs) {
        const nandtool::VerifyReport verify = rig_.Verify(upgrade_.expected);
        if (!verify.Passed()) {
            Violate(what + " reported success, but verify finds " +
                    std::to_string(verify.mismatches.size()) + " mismatches; first: " +
                    verify.mismatches.front().area + ": " + verify.mismatches.front().text);
        } else if (count) {
            ++result_.counts["upgrade after the cut verified"];
        }
    }
    for (const std::string& difference : CompareFileTrees(upgrade_.filesAfter, files)) {
        if (!IsStagingOrTemporary(difference.substr(difference.find(' ') + 1))) {
            Violate(what + " reported success, but the application files differ: " + difference);
        }
    }
    JudgeRegionsAfterRecovery(what);
}

// Each single-copy region new after the upgrade that followed the cut.
void CutJudge::JudgeRegionsAfterRecovery(const std::string& what) {
    const SingleCopyContent now = rig_.ReadSingleCopyRegions();
    for (SingleCopyRegion region : kSingleCopyRegions) {
        const std::string name = SingleCopyRegionName(region);
        ++result_.regionJudgements;
        if (RegionHolds(now.at(region), upgrade_.after.at(region))) {
            continue;
        }
        const std::string text =
            name + " not new after " + what.substr(4) + " (from page " +
            std::to_string(FirstDifferentPage(now.at(region), upgrade_.after.at(region))) + ")";
        Violate(text);
    }
}

// Each single-copy region old or new after the cut; neither only inside the
// step that rewrites it (by the operations done before the power went).
void CutJudge::JudgeRegionsAfterCut(uint64_t opsDone, const StepSpans& spans,
                                    const std::string& prefix) {
    const SingleCopyContent now = rig_.ReadSingleCopyRegions();
    bool anyNeither = false;
    for (SingleCopyRegion region : kSingleCopyRegions) {
        const std::string name = SingleCopyRegionName(region);
        const RegionVerdict verdict =
            JudgeRegion(now.at(region), upgrade_.before.at(region), upgrade_.after.at(region));
        ++result_.regionJudgements;
        if (verdict.state != RegionState::Neither) {
            continue;
        }
        const std::string text = name + " neither old nor new " + prefix + "(from page " +
                                 std::to_string(verdict.firstPage) + ")";
        if (prefix.empty()) {
            anyNeither = true;
            ++figures_.regionNeitherBy[name];
        }
        // Inside its rewrite each region has its documented window; block 0's
        // is closed by the upgrade that follows (judged after it).
        if (!InSpan(SingleCopySpan(spans, region), opsDone) && prefix.empty()) {
            Violate(text + ", the cut outside its rewrite");
        } else {
            ++result_.counts["after the cut: " + name + " neither, in its rewrite (window)"];
        }
    }
    figures_.regionNeither += anyNeither ? 1 : 0;
}

// Block 0's boot configuration and the slot record after a cut: they may
// disagree only when the cut came while the one follows the other.
void CutJudge::JudgeBootAfterCut(uint64_t opsDone, const StepSpans& spans, const RunStart& start,
                                 OsSlot unrecorded, const std::string& prefix) {
    const BootAgreement boot = rig_.JudgeBootConfiguration(unrecorded);
    if (!boot.judged || boot.agrees) {
        // Page 0 erased or unreadable: block 0's own judgement decides.
        return;
    }
    if (!start.bootAgrees) {
        // The run started from a device a cut had left in the switch (a
        // recovery cut again): block 0 stays ahead of the record until the
        // run's own record page.
        ++result_.counts["after the second cut: block 0 and the slot record disagree as the "
                         "first cut left them (its window)"];
        return;
    }
    const std::vector<uint64_t>& config = spans.bootConfig;
    const bool inSwitch = !config.empty() && opsDone + kBootSwitchSlack > config.front() &&
                          opsDone <= config.back() + kBootSwitchSlack;
    if (inSwitch) {
        if (prefix.empty()) {
            ++figures_.bootWindow;
        }
        ++result_.counts["after the cut: block 0 and the slot record disagree, the cut in "
                         "their switch (window)"];
        return;
    }
    if (prefix.empty()) {
        ++figures_.bootDisagree;
    }
    Violate(prefix +
            "block 0 and the slot record disagree after the cut (outside their "
            "switch, operations " +
            (config.empty()
                 ? std::string("none")
                 : std::to_string(config.front()) + "-" + std::to_string(config.back())) +
            "): " + boot.text);
}

// Whether the run from `start` left the slot of the image the device runs
// alone: the slot its record names, with no record the state's (the one
// the device started from). With no record and both slots intact the
// device may run either, and whichever the upgrade writes it may destroy
// the running image: a finding, counted and listed.
void CutJudge::KeptRunningSlot(const RunStart& start, const std::string& text) {
    const OsSlot kept = start.record.value_or(State().previous);
    const auto [first, end] = CampaignRig::SlotBlocks(kept);
    if (rig_.ChangedBlocks(start.chip, first, end).empty()) {
        return;
    }
    if (start.bothIntact) {
        ++result_.counts["no slot record and both slots intact: an upgrade rewrote one (FINDING)"];
        Finding(text + "slot " + OsSlotName(kept) +
                " (no slot record, both slots matched their checksum records)");
        return;
    }
    Violate(text + "slot " + OsSlotName(kept) + ", the slot of the running image" +
            (start.record ? " (the record named it)" : " (no record; the state's)"));
}

// The device as the cut left it, `opsDone` operations into a run from
// `start` with its steps at `spans`.
void CutJudge::CheckAfterCut(uint64_t opsDone, const StepSpans& spans, const RunStart& start,
                             const std::string& prefix) {
    const std::optional<OsSlot> recordAtStart = start.record;
    const OsSlot running = recordAtStart.value_or(State().previous);
    KeptRunningSlot(start, prefix + "the cut changed ");
    if (!rig_.ChangedBlocks(State().chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
        Violate(prefix + "blocks at or beyond block " + std::to_string(kFirstBlockOutside) +
                " changed");
    }
    const std::optional<OsSlot> slot = rig_.ReadSlotRecord();
    const OsSlot next = OtherSlot(running);
    const std::vector<uint64_t>& record = spans.slotRecord;
    if (record.empty() || opsDone <= record.front()) {
        if (slot != recordAtStart) {
            Violate(prefix + "cut before the record switch, and the slot record names " +
                    SlotText(slot) + " instead of " + SlotText(recordAtStart));
        }
    } else if (opsDone > record.back() && upgrade_.uncutSucceeds && slot != next) {
        Violate(prefix + "cut after the record switch, and the slot record names " +
                SlotText(slot) + " instead of " + OsSlotName(next));
    }
    if (!slot && initial_.record) {
        Violate(prefix + "no valid slot record after the cut");
        if (prefix.empty()) {
            ++figures_.noRecord;
        }
    }
    if (prefix.empty()) {
        ++result_.counts[std::string("record after the cut: ") + (slot == running ? "previous slot"
                                                                  : slot == next  ? "new slot"
                                                                                  : "none")];
    }
    if (slot == next && slot != recordAtStart &&
        !rig_.SlotHolds(next, upgrade_.expected.images.at(FLASH_TARGET_NK))) {
        Violate(prefix + "the slot record names " + OsSlotName(next) +
                ", which does not hold the new image");
    }
    JudgeRegionsAfterCut(opsDone, spans, prefix);
    JudgeBootAfterCut(opsDone, spans, start, slot ? *slot : running, prefix);
    const std::vector<std::string> files =
        FilesNeitherOldNorNew(ReadFileTree(rig_.AppFolder()), State().files, upgrade_.filesAfter);
    if (!files.empty()) {
        if (prefix.empty()) {
            ++figures_.appNeither;
        }
        Violate(prefix + "application file " + files.front() + " neither old nor new");
    }
    if (prefix.empty() && rig_.BlockZeroErased()) {
        ++result_.counts["block 0 erased after the cut (block 0 rewrite window)"];
    }
}

} // namespace campaign
