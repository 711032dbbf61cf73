#include "tools/campaign/PowerCutCampaign.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <set>

#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"

namespace campaign {

namespace {

// The operations to cut at: every `every`-th one, and every `stepEvery`-th of
// those inside the block 0 steps and the record writing.
std::vector<uint64_t> CutPoints(const UpgradeOutcome& traced, const PowerCutOptions& options) {
    std::set<uint64_t> points;
    for (uint64_t op = 0; op < traced.flashOperations; op += std::max<uint32_t>(options.every, 1)) {
        points.insert(op);
    }
    for (const std::vector<uint64_t>* span : {&traced.spans.blockZero, &traced.spans.slotRecord}) {
        for (size_t i = 0; i < span->size(); i += std::max<uint32_t>(options.stepEvery, 1)) {
            points.insert((*span)[i]);
        }
        // The edges of every step (a run of consecutive operations) always: its
        // first erase, the operation after it, and its last two.
        for (size_t begin = 0; begin < span->size();) {
            size_t end = begin + 1;
            while (end < span->size() && (*span)[end] == (*span)[end - 1] + 1) {
                ++end;
            }
            for (size_t i = 0; i < 2 && begin + i < end; ++i) {
                points.insert((*span)[begin + i]);
                points.insert((*span)[end - 1 - i]);
            }
            begin = end;
        }
    }
    return {points.begin(), points.end()};
}

struct CutJudge {
    CampaignRig& rig;
    const CampaignStates& states;
    const PreviousState& state;
    uint32_t stateIndex;
    const UpgradeOutcome& traced;
    PowerCutResult& result;
    std::ostream& out;

    void Cut(uint64_t cut) {
        std::vector<std::string> violations;
        auto violate = [&](std::string text) { violations.push_back(std::move(text)); };
        NandFaults faults;
        faults.powerCutAfter = cut;
        rig.Restore(state.chip, faults);
        const UpgradeOutcome run = rig.RunUpgrade();
        if (run.crashed) {
            violate("the upgrade crashed: " + run.crash);
        }
        if (!run.powerCut) {
            violate("the power cut never came (" + std::to_string(run.flashOperations) +
                    " operations)");
        }
        CheckAfterCut(cut, violations);

        // Power back: the chip as the cut left it, then an uncut upgrade.
        rig.Restore(rig.Snapshot());
        const UpgradeOutcome again = rig.RunUpgrade();
        if (again.crashed) {
            violate("the upgrade after the cut crashed: " + again.crash);
        } else if (again.result != 1) {
            violate("the upgrade after the cut failed: " + PanelText(again.panels));
        } else {
            const nandtool::VerifyReport report = rig.Verify(states.expected);
            if (!report.Passed()) {
                violate("the upgrade after the cut reported success, but verify finds " +
                        std::to_string(report.mismatches.size()) + " mismatches; first: " +
                        report.mismatches.front().area + ": " + report.mismatches.front().text);
            } else {
                ++result.counts["upgrade after the cut verified"];
            }
            JudgeRegionsAfterRecovery(violations);
            for (const std::string& left : rig.StagingFilesLeft()) {
                violate("the upgrade after the cut left the staging file " + left);
            }
        }
        if (!rig.ChangedBlocks(state.chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
            violate("the upgrade after the cut changed blocks at or beyond block " +
                    std::to_string(kFirstBlockOutside));
        }
        ++result.cuts;
        if (!violations.empty()) {
            out << "VIOLATION state " << stateIndex << " (" << state.name << ") cut at operation "
                << cut << " of " << traced.flashOperations << "\n";
            for (const std::string& v : violations) {
                out << "  " << v << "\n";
                result.violations.push_back("state " + std::to_string(stateIndex) + " cut " +
                                            std::to_string(cut) + ": " + v);
            }
            out << "  replay: campaign power-cuts --state " << stateIndex << " --at " << cut
                << "\n";
        }
    }

    // Each single-copy region old or new after the cut; neither only inside the
    // step that rewrites it.
    void JudgeRegionsAfterCut(uint64_t cut, std::vector<std::string>& violations) {
        const SingleCopyContent now = rig.ReadSingleCopyRegions();
        for (SingleCopyRegion region : kSingleCopyRegions) {
            const std::string name = SingleCopyRegionName(region);
            const RegionVerdict verdict =
                JudgeRegion(now.at(region), state.before.at(region), state.after.at(region));
            ++result.regionJudgements;
            if (verdict.state == RegionState::Old) {
                ++result.counts["after the cut: " + name + " old"];
                continue;
            }
            if (verdict.state == RegionState::New) {
                ++result.counts["after the cut: " + name + " new"];
                continue;
            }
            const std::vector<uint64_t>& span = SingleCopySpan(traced.spans, region);
            const bool inRewrite = !span.empty() && cut > span.front() && cut <= span.back();
            const std::string text = name + " neither old nor new after the cut (from page " +
                                     std::to_string(verdict.firstPage) + ")";
            // Inside its rewrite each region has its documented window; block 0's
            // is closed by the upgrade that follows (judged below).
            if (!inRewrite) {
                violations.push_back(text + ", the cut outside its rewrite");
            } else {
                ++result.counts["after the cut: " + name + " neither, in its rewrite (window)"];
            }
        }
    }

    // Each single-copy region new after the upgrade that followed the cut.
    void JudgeRegionsAfterRecovery(std::vector<std::string>& violations) {
        const SingleCopyContent now = rig.ReadSingleCopyRegions();
        for (SingleCopyRegion region : kSingleCopyRegions) {
            const std::string name = SingleCopyRegionName(region);
            ++result.regionJudgements;
            if (RegionHolds(now.at(region), state.after.at(region))) {
                ++result.counts["after the upgrade that followed: " + name + " new"];
                continue;
            }
            const std::string text =
                name + " not new after the upgrade that followed (from page " +
                std::to_string(FirstDifferentPage(now.at(region), state.after.at(region))) + ")";
            violations.push_back(text);
        }
    }

    // The chip as the cut left it.
    void CheckAfterCut(uint64_t cut, std::vector<std::string>& violations) {
        const auto [prevFirst, prevEnd] = CampaignRig::SlotBlocks(state.previous);
        const std::vector<uint32_t> changed = rig.ChangedBlocks(state.chip, prevFirst, prevEnd);
        if (!changed.empty()) {
            violations.push_back(std::string("the previous slot ") + OsSlotName(state.previous) +
                                 " changed (block " + std::to_string(changed.front()) + ")");
        }
        if (!rig.ChangedBlocks(state.chip, kFirstBlockOutside, SimulatedNand::kBlocks).empty()) {
            violations.push_back("blocks at or beyond block " + std::to_string(kFirstBlockOutside) +
                                 " changed");
        }
        const std::vector<uint64_t>& record = traced.spans.slotRecord;
        const std::optional<OsSlot> slot = rig.ReadSlotRecord();
        const OsSlot next = OtherSlot(state.previous);
        if (record.empty() || cut <= record.front()) {
            if (slot != state.previous) {
                violations.push_back("cut before the record writing, and the slot record names " +
                                     SlotText(slot) + " instead of " + OsSlotName(state.previous));
            }
        } else if (cut > record.back()) {
            if (slot != next) {
                violations.push_back("cut after the record writing, and the slot record names " +
                                     SlotText(slot) + " instead of " + OsSlotName(next));
            }
        }
        if (slot == state.previous) {
            ++result.counts["record: previous slot"];
        } else if (slot == next) {
            ++result.counts["record: new slot"];
        } else {
            // The record is switched without such a moment.
            ++result.counts["record: none"];
            violations.push_back("no valid slot record after the cut");
        }
        if (slot == next && !rig.SlotHolds(next, states.expected.images.at(FLASH_TARGET_NK))) {
            violations.push_back(std::string("the slot record names ") + OsSlotName(next) +
                                 ", which does not hold the new image");
        }
        JudgeRegionsAfterCut(cut, violations);
        if (rig.BlockZeroErased()) {
            ++result.counts["block 0 erased (block 0 rewrite window)"];
            result.blockZeroErasedAt.push_back("state " + std::to_string(stateIndex) + " cut " +
                                               std::to_string(cut));
        } else if (rig.ErasedPages(0) != 0) {
            // Page 0 is back, but the cut came before the rest of the block.
            ++result.counts["block 0 partly rewritten (pages 1-63 lost)"];
        }
    }
};

std::vector<OptionSpec> Specs(PowerCutOptions& options, uint64_t& at, uint32_t& state) {
    return {
        {"--every", "K     cut every K-th flash operation (default 25; 1: every one)",
         &options.every, 1},
        {"--step-every", "M     of the block 0 and record operations every M-th (default 1)",
         &options.stepEvery, 1},
        {"--at", "N     only the cut before operation N (replays one cut)", &at},
        {"--state", "I     only starting state I (0: record names 1st, 1: 2nd)", &state, 0, 1},
        {"--quiet", "      no progress line", &options.quiet},
    };
}

} // namespace

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, std::ostream& out) {
    CampaignRig rig;
    const CampaignStates states = MakeCampaignStates(rig);
    PowerCutResult result;
    for (uint32_t index = 0; index < states.states.size(); ++index) {
        if (options.state && *options.state != index) {
            continue;
        }
        const PreviousState& state = states.states[index];
        rig.Restore(state.chip);
        const UpgradeOutcome traced = rig.RunUpgrade();
        if (traced.result != 1) {
            throw std::runtime_error("the uncut upgrade failed: " + PanelText(traced.panels));
        }
        result.operations[std::min<uint32_t>(index, 1)] = traced.flashOperations;
        if (options.at && *options.at >= traced.flashOperations) {
            throw UsageError("--at " + std::to_string(*options.at) +
                             " is beyond the run: an uncut upgrade from state " +
                             std::to_string(index) + " has " +
                             std::to_string(traced.flashOperations) + " flash operations");
        }
        const std::vector<uint64_t> points =
            options.at ? std::vector<uint64_t>{*options.at} : CutPoints(traced, options);
        if (!options.quiet) {
            std::cerr << "state " << index << " (" << state.name << "): " << traced.flashOperations
                      << " operations, " << points.size() << " cut points (block 0 operations "
                      << traced.spans.blockZero.size() << ", record operations "
                      << traced.spans.slotRecord.size() << ")\n";
        }
        ProgressLine progress(std::cerr, options.quiet, points.size());
        CutJudge judge{rig, states, state, index, traced, result, out};
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t before = result.violations.size();
            if (before != 0) {
                progress.Finish();
            }
            judge.Cut(points[i]);
            progress.Update(i + 1, std::to_string(result.violations.size()) + " violations");
        }
        progress.Finish();
    }
    return result;
}

int PowerCutCampaignMain(int argc, char** argv) {
    PowerCutOptions options;
    uint64_t at = std::numeric_limits<uint64_t>::max();
    uint32_t state = std::numeric_limits<uint32_t>::max();
    const std::vector<OptionSpec> specs = Specs(options, at, state);
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, 2, specs, help, error)) {
        std::cerr << "campaign power-cuts: " << error << "\n";
        return 2;
    }
    if (help) {
        std::cout << "campaign power-cuts: an OS upgrade cut at flash operation after flash "
                     "operation\n";
        PrintOptions(specs, std::cout);
        return 0;
    }
    if (at != std::numeric_limits<uint64_t>::max()) {
        options.at = at;
    }
    if (state != std::numeric_limits<uint32_t>::max()) {
        options.state = state;
    }
    const auto started = std::chrono::steady_clock::now();
    const PowerCutResult result = RunPowerCutCampaign(options, std::cout);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "power-cut campaign: " << result.cuts << " cut points (every " << options.every
              << ", block 0 and record operations every " << options.stepEvery << "), "
              << static_cast<int>(seconds + 0.5) << " s\n";
    for (uint32_t i = 0; i < 2; ++i) {
        if (result.operations[i] != 0) {
            std::cout << "  flash operations of an uncut upgrade from state " << i << ": "
                      << result.operations[i] << "\n";
        }
    }
    for (const auto& [what, count] : result.counts) {
        std::cout << "  " << what << ": " << count << "\n";
    }
    if (!result.blockZeroErasedAt.empty()) {
        std::cout << "  block 0 erased after:";
        for (const std::string& step : result.blockZeroErasedAt) {
            std::cout << " [" << step << "]";
        }
        std::cout << "\n";
    }
    std::cout << "  single-copy region judgements (block 0, boot loader, both logos, after "
                 "every cut and every upgrade that followed): "
              << result.regionJudgements << "\n";
    std::cout << "  findings (a single-copy region neither old nor new): " << result.findings.size()
              << "\n";
    constexpr size_t kFindingsShown = 8;
    for (size_t i = 0; i < result.findings.size() && i < kFindingsShown; ++i) {
        std::cout << "    " << result.findings[i] << "\n";
    }
    if (result.findings.size() > kFindingsShown) {
        std::cout << "    ... " << result.findings.size() - kFindingsShown << " more\n";
    }
    std::cout << "  violations: " << result.violations.size() << "\n";
    return result.violations.empty() ? 0 : 1;
}

} // namespace campaign
