#include "tools/campaign/PowerCutCampaign.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>
#include <set>

#include "platform/sim/DebugLines.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignCommands.h"
#include "tools/campaign/CampaignRig.h"

namespace campaign {

namespace {

// Where the power goes: before a flash operation or before a file write.
struct CutPoint {
    bool fileWrite = false;
    uint64_t at = 0;
};

std::string CutText(const CutPoint& cut) {
    return (cut.fileWrite ? "file write " : "operation ") + std::to_string(cut.at);
}

void AddSpanPoints(const std::vector<uint64_t>& span, uint32_t stepEvery,
                   std::set<uint64_t>& points) {
    for (size_t i = 0; i < span.size(); i += std::max<uint32_t>(stepEvery, 1)) {
        points.insert(span[i]);
    }
    // The edges of every step (a run of consecutive operations) always: its
    // first erase, the operation after it, and its last two.
    for (size_t begin = 0; begin < span.size();) {
        size_t end = begin + 1;
        while (end < span.size() && span[end] == span[end - 1] + 1) {
            ++end;
        }
        for (size_t i = 0; i < 2 && begin + i < end; ++i) {
            points.insert(span[begin + i]);
            points.insert(span[end - 1 - i]);
        }
        begin = end;
    }
}

// The cuts of one case: every `every`-th operation, every `stepEvery`-th of the
// single-copy and record steps (their edges always), every `fileEvery`-th file
// write and every write of the application step.
std::vector<CutPoint> CutPoints(const UpgradeOutcome& traced, const PowerCutOptions& options) {
    if (options.at || options.atWrite) {
        return {options.at ? CutPoint{false, *options.at} : CutPoint{true, *options.atWrite}};
    }
    std::set<uint64_t> ops;
    for (uint64_t op = 0; op < traced.flashOperations; op += std::max<uint32_t>(options.every, 1)) {
        ops.insert(op);
    }
    const StepSpans& spans = traced.spans;
    for (const std::vector<uint64_t>* span :
         {&spans.blockZero, &spans.slotRecord, &spans.bootLoader, &spans.bootLogo,
          &spans.emergencyLogo}) {
        AddSpanPoints(*span, options.stepEvery, ops);
    }
    std::set<uint64_t> writes;
    for (uint64_t w = 0; w < traced.fileWrites; w += std::max<uint32_t>(options.fileEvery, 1)) {
        writes.insert(w);
    }
    if (traced.appStepRan) {
        for (uint64_t w = traced.appFirstWrite; w < traced.fileWrites; ++w) {
            writes.insert(w);
        }
    }
    std::vector<CutPoint> points;
    for (uint64_t op : ops) {
        points.push_back({false, op});
    }
    for (uint64_t w : writes) {
        points.push_back({true, w});
    }
    return points;
}

bool InSpan(const std::vector<uint64_t>& span, uint64_t opsDone) {
    return !span.empty() && opsDone > span.front() && opsDone <= span.back();
}

// Where a run starts: the chip, the slot its record names, and whether with no
// record both slots hold an image that matches its checksum record.
struct Start {
    ChipSnapshot chip;
    std::optional<OsSlot> record;
    bool bothIntact = false;
    bool bootAgrees = true; // block 0's boot configuration points at the running image
};

struct CutJudge {
    CampaignRig& rig;
    const UpgradeCase& upgrade;
    Start initial; // the state, its record as it reads
    uint32_t stateIndex;
    const PowerCutOptions& options;
    PowerCutResult& result;
    KindFigures& figures;
    RunReport& report;
    Bytes withoutApplication; // the state's upgrade without the application step
    std::vector<std::string> violations;
    std::string where;
    CutPoint current;
    uint64_t place = 0;     // the cut's place in the run (see PowerCutResult)
    bool secondCut = false; // the recovery from the current cut was cut too

    const PreviousState& State() const { return *upgrade.state; }

    Start ReadStart() {
        Start start{rig.Snapshot(), rig.ReadSlotRecord(), false, true};
        if (!start.record) {
            const std::array<bool, 2> intact = rig.SlotsIntact();
            start.bothIntact = intact[0] && intact[1];
        }
        const BootAgreement boot =
            rig.JudgeBootConfiguration(start.record.value_or(State().previous));
        start.bootAgrees = boot.judged && boot.agrees;
        return start;
    }

    void Violate(std::string text) { violations.push_back(std::move(text)); }

    void Finding(const std::string& text) {
        result.findings.emplace_back(place, where + ": " + text);
    }

    UpgradeOutcome RunCut(const CutPoint& cut) {
        NandFaults faults;
        FileFaults files;
        (cut.fileWrite ? files.powerCutAfter : faults.powerCutAfter) = cut.at;
        RestoreState(rig, State(), faults, files);
        return rig.RunUpgrade();
    }

    // One cut point; `cutRecovery`: the recovery is cut as well.
    void Cut(const CutPoint& cut, uint64_t cutPlace, bool cutRecovery) {
        violations.clear();
        current = cut;
        place = cutPlace;
        where = "state " + std::to_string(stateIndex) + " " + UpgradeKindName(upgrade.kind) +
                " cut before " + CutText(cut);
        const UpgradeOutcome run = RunCut(cut);
        if (run.crashed) {
            Violate("the upgrade crashed: " + run.crash);
        }
        if (!run.powerCut) {
            Violate("the power cut never came (" + std::to_string(run.flashOperations) +
                    " operations, " + std::to_string(run.fileWrites) + " file writes)");
        }
        CheckAfterCut(run.flashOperations, upgrade.traced.spans, initial);

        // Power back: the device as the cut left it.
        const Start cutStart = ReadStart();
        const FileTree cutFiles = ReadFileTree(rig.AppFolder());
        LeftoversGoWithoutTheApplicationStep(cutStart, cutFiles);
        rig.Restore(cutStart.chip, State().faults);
        const UpgradeOutcome again = rig.RunUpgrade();
        JudgeCompletedRun(again, cutStart, "the upgrade after the cut", true);

        secondCut = cutRecovery && !again.crashed;
        if (secondCut) {
            SecondCut(cutStart, cutFiles, again);
        }
        ++result.cuts;
        ++figures.cuts;
        Report();
    }

    // A cut that left temporaries of the application step: an upgrade without
    // that step must remove them too (else a device whose next packages bring
    // no application keeps them for good). Afterwards the device is put back
    // as the cut left it.
    void LeftoversGoWithoutTheApplicationStep(const Start& cutStart, const FileTree& cutFiles) {
        const bool temporaries =
            std::any_of(cutFiles.begin(), cutFiles.end(),
                        [](const auto& file) { return IsApplicationTemporary(file.first); });
        if (!temporaries || withoutApplication.empty()) {
            return;
        }
        ++result.counts["cuts that left application temporaries, then an upgrade without the "
                        "application step"];
        rig.PutPackage(withoutApplication);
        rig.Restore(cutStart.chip, State().faults);
        const UpgradeOutcome run = rig.RunUpgrade();
        if (run.crashed) {
            Violate("the upgrade without the application step after the cut crashed: " + run.crash);
        }
        for (const std::string& left : rig.StagingFilesLeft()) {
            Violate("the upgrade without the application step after the cut left the "
                    "temporary " +
                    left);
        }
        rig.PutPackage(upgrade.package);
        WriteFileTree(rig.AppFolder(), cutFiles);
    }

    // The recovery cut as well (in its record switch, else half-way), then a
    // third upgrade that must end as the uncut one does.
    void SecondCut(const Start& cutStart, const FileTree& cutFiles,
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
        rig.Restore(cutStart.chip, faults, files);
        WriteFileTree(rig.AppFolder(), cutFiles);
        const UpgradeOutcome second = rig.RunUpgrade();
        ++figures.secondCuts;
        ++result.counts["second cuts (the recovery cut too)"];
        if (second.crashed) {
            Violate("the recovery upgrade cut again crashed: " + second.crash);
        }
        CheckAfterCut(second.flashOperations, recovery.spans, cutStart, "after the second cut: ");
        const Start secondStart = ReadStart();
        rig.Restore(secondStart.chip, State().faults);
        JudgeCompletedRun(rig.RunUpgrade(), secondStart, "the upgrade after the second cut", false);
    }

    void Report() {
        if (options.verbose) {
            report.Print(where + (violations.empty() ? "" : " VIOLATION") + "\n");
        }
        if (violations.empty()) {
            return;
        }
        ++result.violatingCuts;
        std::string block = "VIOLATION " + where + " (" + State().name + ")\n";
        for (const std::string& v : violations) {
            block += "  " + v + "\n";
            result.violations.emplace_back(place, where + ": " + v);
        }
        block += "  replay: campaign power-cuts --state " + std::to_string(stateIndex) +
                 " --kind " + UpgradeKindName(upgrade.kind) +
                 (current.fileWrite ? " --at-write " : " --at ") + std::to_string(current.at) +
                 (secondCut ? " --second-cut-every 1" : "") + "\n";
        report.Print(block);
    }

    // A completed upgrade after a cut, from `start` whose record named
    // `running`: it must end as the uncut upgrade from the state does, leave
    // the slot of the image the device ran alone and no staging or temporary
    // file behind.
    void JudgeCompletedRun(const UpgradeOutcome& run, const Start& start, const std::string& what,
                           bool count) {
        if (run.crashed) {
            Violate(what + " crashed: " + run.crash);
            return;
        }
        const std::vector<std::string> left = rig.StagingFilesLeft();
        if (!left.empty()) {
            if (count) {
                ++figures.stagingLeft;
            }
            Violate(what + " left the staging or temporary file " + left.front());
        }
        if (!rig.ChangedBlocks(State().chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
            Violate(what + " changed blocks at or beyond block " +
                    std::to_string(kFirstBlockOutside));
        }
        if (upgrade.hasOs) {
            KeptRunningSlot(start, what + " changed ");
        }
        const BootAgreement boot =
            rig.JudgeBootConfiguration(start.record.value_or(State().previous));
        if (!boot.agrees) {
            Violate(what + " left block 0 and the slot record disagreeing: " + boot.text);
        }
        const FileTree files = ReadFileTree(rig.AppFolder());
        if (!upgrade.uncutSucceeds) {
            // The uncut upgrade fails on the state's bad blocks: so must this one,
            // leaving a valid record and every file old or new.
            if (run.upgradeResult == 1) {
                Violate(what + " succeeded, but the uncut upgrade from the state fails");
            }
            if (upgrade.hasOs && initial.record && !rig.ReadSlotRecord()) {
                Violate(what + " failed and left no valid slot record");
            }
            for (const std::string& file :
                 FilesNeitherOldNorNew(files, State().files, upgrade.filesAfter)) {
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
        if (upgrade.hasOs) {
            const nandtool::VerifyReport verify = rig.Verify(upgrade.expected);
            if (!verify.Passed()) {
                Violate(what + " reported success, but verify finds " +
                        std::to_string(verify.mismatches.size()) + " mismatches; first: " +
                        verify.mismatches.front().area + ": " + verify.mismatches.front().text);
            } else if (count) {
                ++result.counts["upgrade after the cut verified"];
            }
        }
        for (const std::string& difference : CompareFileTrees(upgrade.filesAfter, files)) {
            if (!IsStagingOrTemporary(difference.substr(difference.find(' ') + 1))) {
                Violate(what +
                        " reported success, but the application files differ: " + difference);
            }
        }
        JudgeRegionsAfterRecovery(what);
    }

    // Each single-copy region new after the upgrade that followed the cut.
    void JudgeRegionsAfterRecovery(const std::string& what) {
        const SingleCopyContent now = rig.ReadSingleCopyRegions();
        for (SingleCopyRegion region : kSingleCopyRegions) {
            const std::string name = SingleCopyRegionName(region);
            ++result.regionJudgements;
            if (RegionHolds(now.at(region), upgrade.after.at(region))) {
                continue;
            }
            const std::string text =
                name + " not new after " + what.substr(4) + " (from page " +
                std::to_string(FirstDifferentPage(now.at(region), upgrade.after.at(region))) + ")";
            Violate(text);
        }
    }

    // Each single-copy region old or new after the cut; neither only inside the
    // step that rewrites it (by the operations done before the power went).
    void JudgeRegionsAfterCut(uint64_t opsDone, const StepSpans& spans, const std::string& prefix) {
        const SingleCopyContent now = rig.ReadSingleCopyRegions();
        bool anyNeither = false;
        for (SingleCopyRegion region : kSingleCopyRegions) {
            const std::string name = SingleCopyRegionName(region);
            const RegionVerdict verdict =
                JudgeRegion(now.at(region), upgrade.before.at(region), upgrade.after.at(region));
            ++result.regionJudgements;
            if (verdict.state != RegionState::Neither) {
                continue;
            }
            const std::string text = name + " neither old nor new " + prefix + "(from page " +
                                     std::to_string(verdict.firstPage) + ")";
            if (prefix.empty()) {
                anyNeither = true;
                ++figures.regionNeitherBy[name];
            }
            // Inside its rewrite each region has its documented window; block 0's
            // is closed by the upgrade that follows (judged after it).
            if (!InSpan(SingleCopySpan(spans, region), opsDone) && prefix.empty()) {
                Violate(text + ", the cut outside its rewrite");
            } else {
                ++result.counts["after the cut: " + name + " neither, in its rewrite (window)"];
            }
        }
        figures.regionNeither += anyNeither ? 1 : 0;
    }

    // Block 0's boot configuration and the slot record after a cut: they may
    // disagree only when the cut came while the one follows the other.
    void JudgeBootAfterCut(uint64_t opsDone, const StepSpans& spans, const Start& start,
                           OsSlot unrecorded, const std::string& prefix) {
        const BootAgreement boot = rig.JudgeBootConfiguration(unrecorded);
        if (!boot.judged || boot.agrees) {
            // Page 0 erased or unreadable: block 0's own judgement decides.
            return;
        }
        if (!start.bootAgrees) {
            // The run started from a device a cut had left in the switch (a
            // recovery cut again): block 0 stays ahead of the record until the
            // run's own record page.
            ++result.counts["after the second cut: block 0 and the slot record disagree as the "
                            "first cut left them (its window)"];
            return;
        }
        const std::vector<uint64_t>& config = spans.bootConfig;
        const bool inSwitch = !config.empty() && opsDone + kBootSwitchSlack > config.front() &&
                              opsDone <= config.back() + kBootSwitchSlack;
        if (inSwitch) {
            if (prefix.empty()) {
                ++figures.bootWindow;
            }
            ++result.counts["after the cut: block 0 and the slot record disagree, the cut in "
                            "their switch (window)"];
            return;
        }
        if (prefix.empty()) {
            ++figures.bootDisagree;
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
    void KeptRunningSlot(const Start& start, const std::string& text) {
        const OsSlot kept = start.record.value_or(State().previous);
        const auto [first, end] = CampaignRig::SlotBlocks(kept);
        if (rig.ChangedBlocks(start.chip, first, end).empty()) {
            return;
        }
        if (start.bothIntact) {
            ++result
                  .counts["no slot record and both slots intact: an upgrade rewrote one (FINDING)"];
            Finding(text + "slot " + OsSlotName(kept) +
                    " (no slot record, both slots matched their checksum records)");
            return;
        }
        Violate(text + "slot " + OsSlotName(kept) + ", the slot of the running image" +
                (start.record ? " (the record named it)" : " (no record; the state's)"));
    }

    // The device as the cut left it, `opsDone` operations into a run from
    // `start` with its steps at `spans`.
    void CheckAfterCut(uint64_t opsDone, const StepSpans& spans, const Start& start,
                       const std::string& prefix = "") {
        const std::optional<OsSlot> recordAtStart = start.record;
        const OsSlot running = recordAtStart.value_or(State().previous);
        KeptRunningSlot(start, prefix + "the cut changed ");
        if (!rig.ChangedBlocks(State().chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
            Violate(prefix + "blocks at or beyond block " + std::to_string(kFirstBlockOutside) +
                    " changed");
        }
        const std::optional<OsSlot> slot = rig.ReadSlotRecord();
        const OsSlot next = OtherSlot(running);
        const std::vector<uint64_t>& record = spans.slotRecord;
        if (record.empty() || opsDone <= record.front()) {
            if (slot != recordAtStart) {
                Violate(prefix + "cut before the record switch, and the slot record names " +
                        SlotText(slot) + " instead of " + SlotText(recordAtStart));
            }
        } else if (opsDone > record.back() && upgrade.uncutSucceeds && slot != next) {
            Violate(prefix + "cut after the record switch, and the slot record names " +
                    SlotText(slot) + " instead of " + OsSlotName(next));
        }
        if (!slot && initial.record) {
            Violate(prefix + "no valid slot record after the cut");
            if (prefix.empty()) {
                ++figures.noRecord;
            }
        }
        if (prefix.empty()) {
            ++result
                  .counts[std::string("record after the cut: ") + (slot == running ? "previous slot"
                                                                   : slot == next  ? "new slot"
                                                                                   : "none")];
        }
        if (slot == next && slot != recordAtStart &&
            !rig.SlotHolds(next, upgrade.expected.images.at(FLASH_TARGET_NK))) {
            Violate(prefix + "the slot record names " + OsSlotName(next) +
                    ", which does not hold the new image");
        }
        JudgeRegionsAfterCut(opsDone, spans, prefix);
        JudgeBootAfterCut(opsDone, spans, start, slot ? *slot : running, prefix);
        const std::vector<std::string> files =
            FilesNeitherOldNorNew(ReadFileTree(rig.AppFolder()), State().files, upgrade.filesAfter);
        if (!files.empty()) {
            if (prefix.empty()) {
                ++figures.appNeither;
            }
            Violate(prefix + "application file " + files.front() + " neither old nor new");
        }
        if (prefix.empty() && rig.BlockZeroErased()) {
            ++result.counts["block 0 erased after the cut (block 0 rewrite window)"];
        }
    }
};

} // namespace

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, const CampaignStates& states,
                                   RunReport& report) {
    CampaignRig rig;
    platform::sim::SetDebugToStderr(options.debug);
    std::vector<std::pair<uint32_t, UpgradeKind>> chosen;
    for (uint32_t index = 0; index < states.states.size(); ++index) {
        for (UpgradeKind kind : kUpgradeKinds) {
            if ((!options.state || *options.state == index) &&
                (!options.kind || *options.kind == kind)) {
                chosen.emplace_back(index, kind);
            }
        }
    }
    // A sample: each draw a case and a place among its cut points, so that only
    // the drawn cases are traced; draw i belongs to the shard that takes i.
    std::map<size_t, std::vector<std::pair<uint64_t, double>>> draws;
    std::map<size_t, uint64_t> drawsOfCase; // every shard's
    if (options.sample) {
        std::mt19937_64 random(options.seed);
        for (uint32_t i = 0; i < *options.sample; ++i) {
            const size_t which =
                std::uniform_int_distribution<size_t>(0, chosen.size() - 1)(random);
            const double place = std::uniform_real_distribution<double>(0, 1)(random);
            ++drawsOfCase[which];
            if (options.shard.Takes(i)) {
                draws[which].emplace_back(i, place);
            }
        }
    }
    PowerCutResult result;
    uint64_t done = 0;
    uint64_t total = options.sample ? options.shard.TakenOf(*options.sample) : 0;
    for (size_t c = 0; c < chosen.size(); ++c) {
        if (options.sample && draws.count(c) == 0) {
            continue;
        }
        const auto [index, kind] = chosen[c];
        const PreviousState& state = states.states[index];
        const UpgradeCase upgrade = MakeUpgradeCase(rig, state, kind);
        if (upgrade.traced.crashed) {
            throw std::runtime_error("the uncut upgrade crashed: " + upgrade.traced.crash);
        }
        const UpgradeOutcome& traced = upgrade.traced;
        if ((options.at && *options.at >= traced.flashOperations) ||
            (options.atWrite && *options.atWrite >= traced.fileWrites)) {
            throw UsageError((options.at ? "--at " + std::to_string(*options.at)
                                         : "--at-write " + std::to_string(*options.atWrite)) +
                             " is beyond the run: an uncut upgrade from state " +
                             std::to_string(index) + " (" + UpgradeKindName(kind) + ") has " +
                             std::to_string(traced.flashOperations) + " flash operations and " +
                             std::to_string(traced.fileWrites) + " file writes");
        }
        RestoreState(rig, state);
        Start initial{state.chip, rig.ReadSlotRecord(), false, true};
        const BootAgreement stateBoot =
            rig.JudgeBootConfiguration(initial.record.value_or(state.previous));
        initial.bootAgrees = stateBoot.judged && stateBoot.agrees;
        const std::vector<CutPoint> all = CutPoints(traced, options);
        // The case's cut points this part takes, each with its number (for the
        // shards and the second cuts) in the case or in the sample.
        std::vector<std::pair<uint64_t, CutPoint>> points;
        if (options.sample) {
            for (const auto& [number, place] : draws.at(c)) {
                points.emplace_back(
                    number, all[std::min(static_cast<size_t>(place * all.size()), all.size() - 1)]);
            }
        } else {
            for (size_t p = 0; p < all.size(); ++p) {
                if (options.shard.Takes(p)) {
                    points.emplace_back(p, all[p]);
                }
            }
            total += points.size();
        }
        const std::string name =
            "state " + std::to_string(index) + " (" + state.name + ") " + UpgradeKindName(kind);
        const std::string line =
            name + ": " + std::to_string(traced.flashOperations) + " operations, " +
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
            "; " + std::to_string(options.sample ? drawsOfCase.at(c) : all.size()) + " cut points";
        result.cases.emplace(c, line);
        report.Note(line + "\n");
        KindFigures& figures = result.byKind[UpgradeKindName(kind)];
        CutJudge judge{
            rig,
            upgrade,
            std::move(initial),
            index,
            options,
            result,
            figures,
            report,
            upgrade.hasApp ? UpgradeKindPackage(state, UpgradeKind::NkSameStart) : Bytes{},
            {},
            {},
            {},
            0,
            false};
        for (const auto& [number, point] : points) {
            const bool cutRecovery =
                options.secondCutEvery != 0 && number % options.secondCutEvery == 0;
            judge.Cut(point, (uint64_t{c} << 32) | number, cutRecovery);
            report.Progress(++done, total, result.violatingCuts);
        }
    }
    return result;
}

namespace {

void PrintKindFigures(PowerCutResult& result, std::ostream& out) {
    out << "  cut points at which, per upgrade kind:\n"
        << "    kind            cuts  region-neither  no-record  app-file-neither  "
           "staging-left  boot-switch  boot-disagree  second-cuts\n";
    for (auto& [kind, f] : result.byKind) {
        out << "    " << std::left << std::setw(14) << kind << std::right << std::setw(6) << f.cuts
            << std::setw(16) << f.regionNeither << std::setw(11) << f.noRecord << std::setw(18)
            << f.appNeither << std::setw(14) << f.stagingLeft << std::setw(13) << f.bootWindow
            << std::setw(15) << f.bootDisagree << std::setw(13) << f.secondCuts << "\n";
        for (const auto& [region, count] : f.regionNeitherBy) {
            out << "      " << region << " neither old nor new: " << count << "\n";
        }
    }
}

} // namespace

void PrintPowerCutFigures(PowerCutResult& result, std::ostream& out) {
    SortByPlace(result.violations);
    SortByPlace(result.findings);
    for (const auto& [c, line] : result.cases) {
        out << "  " << line << "\n";
    }
    for (const auto& [what, count] : result.counts) {
        out << "  " << what << ": " << count << "\n";
    }
    PrintKindFigures(result, out);
    out << "  single-copy region judgements (block 0, boot loader, both logos, after every cut "
           "and every upgrade that followed): "
        << result.regionJudgements << "\n";
    out << "  findings (an intact image rewritten with no slot record): " << result.findings.size()
        << "\n";
    constexpr size_t kFindingsShown = 8;
    for (size_t i = 0; i < result.findings.size() && i < kFindingsShown; ++i) {
        out << "    " << result.findings[i].second << "\n";
    }
    if (result.findings.size() > kFindingsShown) {
        out << "    ... " << result.findings.size() - kFindingsShown << " more\n";
    }
    out << "  violations: " << result.violations.size() << " at " << result.violatingCuts
        << " cut points\n";
}

int PowerCutCampaignMain(int argc, char** argv) {
    PowerCutOptions options;
    uint64_t at = std::numeric_limits<uint64_t>::max();
    uint64_t atWrite = std::numeric_limits<uint64_t>::max();
    uint32_t state = std::numeric_limits<uint32_t>::max();
    std::string kind;
    uint32_t sample = 0;
    std::string figures;
    const std::vector<OptionSpec> specs = {
        {"--every", "K", "cut every K-th flash operation (default 25; 1: every one)",
         &options.every, 1},
        {"--step-every", "M",
         "of the single-copy and record steps' operations every M-th (default 1)",
         &options.stepEvery, 1},
        {"--file-every", "F",
         "of the file writes every F-th (default 1; the application step's always)",
         &options.fileEvery, 1},
        {"--at", "N", "only the cut before operation N (replays one cut)", &at},
        {"--at-write", "N", "only the cut before file write N (replays one cut)", &atWrite},
        {"--state", "I", "only starting state I (0..8, listed below)", &state, 0,
         kCampaignStateCount - 1},
        {"--kind", "NAME",
         "only this upgrade kind (nk-same-start, nk-new-start, nand-nk, all-images, "
         "application)",
         &kind},
        {"--second-cut-every", "S",
         "of every S-th cut point the recovery upgrade is cut too (default 0: none)",
         &options.secondCutEvery},
        {"--sample", "N", "only N cut points drawn among all cases' (seeded by --seed)", &sample,
         1},
        {"--seed", "S", "the sample's seed (default 1)", &options.seed},
        {"--shard", "I/N",
         "only every N-th cut point of each case (of a sample: every N-th drawn) from I",
         &options.shard},
        {"--jobs", "J", "cut points side by side in J worker processes (default 1)", &options.jobs,
         1, 256},
        {"--figures", "FILE", "also write the figures to FILE, for campaign add-up", &figures},
        {"--quiet", "", "no progress line", &options.quiet},
        {"--verbose", "", "one line per cut point", &options.verbose},
        {"--debug", "", "the upgrader's log lines on standard error (for a replay)",
         &options.debug},
    };
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, 2, specs, help, error)) {
        std::cerr << "campaign power-cuts: " << error << "\n";
        return 2;
    }
    if (help) {
        std::cout << "campaign power-cuts: " << CampaignSummary("power-cuts") << "\n";
        PrintOptions(specs, std::cout);
        std::cout << "States: 0 record names 1st, 1 record names 2nd, 2 factory state (slot 2nd "
                     "empty), 3 no slot record, 4 record in block 259, 5 grown bad blocks in "
                     "every region but the boot loader and in all record ranges, 6 a grown bad "
                     "block in the boot loader, 7 all eight slot record blocks grown bad, 8 all "
                     "eight checksum blocks of slot 1st grown bad\n";
        return 0;
    }
    if (at != std::numeric_limits<uint64_t>::max()) {
        options.at = at;
    }
    if (atWrite != std::numeric_limits<uint64_t>::max()) {
        options.atWrite = atWrite;
    }
    if (options.at && options.atWrite) {
        std::cerr << "campaign power-cuts: --at and --at-write replay one cut each; give one\n";
        return 2;
    }
    if (state != std::numeric_limits<uint32_t>::max()) {
        options.state = state;
    }
    if (sample != 0) {
        options.sample = sample;
    }
    if (!kind.empty()) {
        options.kind = UpgradeKindFromName(kind);
        if (!options.kind) {
            std::cerr << "campaign power-cuts: unknown kind \"" << kind << "\"\n";
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    PowerCutResult result;
    {
        CampaignStates states;
        {
            CampaignRig rig;
            states = MakeCampaignStates(rig);
        }
        ConsoleReport report(std::cout, std::cerr, options.quiet || options.verbose);
        RunShard(
            options.jobs, options.shard,
            [&options, &states](const Shard& part, RunReport& partReport) {
                PowerCutOptions partOptions = options;
                partOptions.shard = part;
                PowerCutResult partResult = RunPowerCutCampaign(partOptions, states, partReport);
                return EncodeResult(partResult);
            },
            report, [&result](std::string_view encoded) { AddEncodedResult(encoded, result); });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!figures.empty()) {
        if (!WriteFiguresFile(figures,
                              {"power-cuts", PartCommand(argc, argv, 2), options.shard.Text(),
                               EncodeResult(result)},
                              error)) {
            std::cerr << "campaign power-cuts: " << error << "\n";
            return 1;
        }
    }
    std::cout << "power-cut campaign: " << result.cuts << " cut points (every " << options.every
              << ", single-copy and record steps every " << options.stepEvery
              << ", file writes every " << options.fileEvery << ")"
              << (options.shard.Whole() ? "" : ", shard " + options.shard.Text()) << ", "
              << static_cast<int>(seconds + 0.5) << " s"
              << (options.jobs > 1 ? " in " + std::to_string(options.jobs) + " worker processes"
                                   : "")
              << "\n";
    PrintPowerCutFigures(result, std::cout);
    return result.violations.empty() ? 0 : 1;
}

} // namespace campaign
