#include "tools/campaign/FaultCampaign.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <string_view>

#include "platform/sim/DebugLines.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignCommands.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/StatesOverWorkers.h"

namespace campaign {

namespace {

constexpr uint32_t kPagesPerBlock = SimulatedNand::kPagesPerBlock;
constexpr uint32_t kBlockBytes = kNandBlockSize;

// Draws from the run's own generator, the same on every standard library.
class Draw {
public:
    explicit Draw(uint64_t seed) : random_(seed) {}
    // Plain modulo instead of std::uniform_int_distribution, whose results differ between library
    // implementations; the raw output of mt19937_64 is fixed by the standard. An n of 0 gives 0
    // and takes nothing from the generator.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
    // Needs low <= high, since the subtraction is unsigned. Between(1, 4) is 1 + Below(4), so 1 to
    // 4.
    uint32_t Between(uint32_t low, uint32_t high) {
        return low + Below(high - low + 1);
    } // [low, high]
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    // Every draw advances this state, so adding, removing or reordering draws anywhere in the plan
    // changes what an existing seed produces.
    std::mt19937_64 random_;
};

// A half-open range of blocks: end itself is never drawn. The place is a string literal used in
// the fault descriptions, and AddReadFlip also compares its text.
struct BlockRange {
    const char* place;
    uint32_t first;
    uint32_t end;
};

uint32_t BlockOf(FlashItem item) {
    return FlashMapItem(item).startOffset / kBlockBytes;
}

// Where the upgrade works, weighted by how much each place matters.
std::vector<BlockRange> Places(OsSlot target) {
    const auto [slotFirst, slotEnd] = CampaignRig::SlotBlocks(target);
    // The end of the slot's nominal length, which may differ from the end given by SlotBlocks. The
    // "new slot end" entry straddles it by four blocks on each side, cut off at the slot's real
    // end.
    const uint32_t slotNominalEnd = slotFirst + kOsSlotLength / kBlockBytes;
    const uint32_t record = BlockOf(FlashItem::SlotRecord);
    const FlashItem checksum =
        target == OsSlot::First ? FlashItem::Checksum1st : FlashItem::Checksum2nd;
    return {
        {"block 0", 0, 1},
        {"boot loader and logos", BlockOf(FlashItem::BootLoader),
         BlockOf(FlashItem::OsSlot1st) - 1},
        {"new slot", slotFirst, slotNominalEnd},
        {"new slot", slotFirst, slotNominalEnd},
        {"new slot end", slotNominalEnd - 4, std::min(slotEnd, slotNominalEnd + 4)},
        {"slot record", record, record + 3},
        {"slot record", record, record + 1},
        {"checksum record", BlockOf(checksum), BlockOf(checksum) + 3},
    };
}

// Gives the absolute page and its position in the block. If a block had 64 pages, page 130 would
// read "page 130 (block 2 page 2)".
std::string PageName(uint32_t page) {
    return "page " + std::to_string(page) + " (block " + std::to_string(page / kPagesPerBlock) +
           " page " + std::to_string(page % kPagesPerBlock) + ")";
}

// The page of the block a fault goes to: mostly the first (records, reserved
// marks and the first data page live there), else any.
uint32_t PickPage(Draw& draw, uint32_t block) {
    return block * kPagesPerBlock + (draw.OneIn(2) ? 0 : draw.Below(kPagesPerBlock));
}

// The slot record's magic, its space and its slot name.
constexpr uint32_t kRecordNameBytes = 12;

std::string FlipPlaceText(const platform::sim::ReadFlip& flip) {
    const std::string chunk = flip.chunk == platform::sim::kSpareFlipChunk
                                  ? std::string("spare byte ")
                                  : "chunk " + std::to_string(flip.chunk) + " byte ";
    return chunk + std::to_string(flip.byte) + " bit " + std::to_string(flip.bit);
}

// A read flip at any byte and bit of a data chunk or of the spare area; on the
// first page of a record block often in the record's magic and slot name.
void AddReadFlip(Draw& draw, uint32_t block, const BlockRange& range, FaultPlan& plan) {
    platform::sim::ReadFlip flip;
    flip.page = PickPage(draw, block);
    flip.bits = draw.OneIn(2) ? 1 : 2;
    flip.once = draw.OneIn(2);
    const bool firstPage = flip.page % kPagesPerBlock == 0;
    // Matches the label text from Places. Changing the label there without changing it here would
    // silently end the aimed flips at magic and name.
    const bool record = std::string_view(range.place) == "slot record";
    if (firstPage && draw.OneIn(3)) {
        // The spare area, mostly its block marks.
        flip.chunk = platform::sim::kSpareFlipChunk;
        // Half of the spare flips fall between the OEM flags byte and the bad block byte, both
        // included, which needs the first offset to be no larger than the second. The others fall
        // on any spare byte.
        flip.byte = draw.OneIn(2) ? draw.Between(kOemFlagsSpareByte, kBadBlockSpareByte)
                                  : draw.Below(SimulatedNand::kPageSize - SimulatedNand::kDataSize);
        // Of the OEM flags only the two low bits mean anything.
        flip.bit = flip.byte == kOemFlagsSpareByte ? draw.Below(2) : draw.Below(8);
    } else if (firstPage && record && draw.OneIn(2)) {
        flip.chunk = 0;
        flip.byte = draw.Below(kRecordNameBytes);
        flip.bit = draw.Below(8);
    } else {
        flip.chunk = draw.Below(4);
        flip.byte = draw.Below(platform::sim::FlipChunkBytes(flip.chunk));
        flip.bit = draw.Below(8);
    }
    plan.faults.readFlips.push_back(flip);
    plan.described.push_back("reads of " + PageName(flip.page) + " " + FlipPlaceText(flip) +
                             " flip " + std::to_string(flip.bits) +
                             (flip.bits == 1 ? " bit" : " bits") + (flip.once ? " once" : "") +
                             " (" + range.place + ")");
}

// Adds one fault to the plan together with its description. Of six equal cases, three are read
// flips, one is a failed program, one a failed erase, and one a factory bad block that turns into
// a failed erase when the snapshot holds the block. On such a block erases therefore fail in 2
// cases of 6.
void AddFault(Draw& draw, const BlockRange& range, const ChipSnapshot& snapshot, FaultPlan& plan) {
    // The range must hold at least one block; end - 1 turns the exclusive end into the inclusive
    // bound Between expects.
    const uint32_t block = draw.Between(range.first, range.end - 1);
    const std::string where = std::string(" (") + range.place + ")";
    switch (draw.Below(6)) {
    case 0:
        // A factory bad block carries its mark from the start: only where the
        // earlier upgrades left nothing. Elsewhere it grows: erases fail.
        if (!snapshot.Holds(block)) {
            plan.faults.badBlocks.insert(block);
            plan.described.push_back("factory bad block " + std::to_string(block) + where);
            return;
        }
        [[fallthrough]];
    case 1:
        plan.faults.eraseFails.insert(block);
        plan.described.push_back("erase of block " + std::to_string(block) + " fails" + where);
        return;
    case 2: {
        const uint32_t page = PickPage(draw, block);
        plan.faults.programFails.insert(page);
        plan.described.push_back("program of " + PageName(page) + " does nothing" + where);
        return;
    }
    default:
        AddReadFlip(draw, block, range, plan);
        return;
    }
}

// A full file system from a write on, or one write failing, mostly in the
// application step (its installation must then leave every file as it was).
void AddFileFault(Draw& draw, const RunWrites& writes, FaultPlan& plan) {
    const bool application = writes.applicationFirst < writes.total && !draw.OneIn(4);
    const uint64_t first = application ? writes.applicationFirst : 0;
    const uint64_t write =
        first +
        draw.Below(static_cast<uint32_t>(std::min<uint64_t>(writes.total - first, UINT32_MAX)));
    const std::string where = application ? " (application step)" : "";
    // The file faults count writes from 1.
    if (draw.OneIn(2)) {
        plan.files.fullAtWrite = write + 1;
        plan.described.push_back("the file system is full from file write " +
                                 std::to_string(write + 1) + where);
    } else {
        plan.files.errorAtWrite = write + 1;
        plan.described.push_back("file write " + std::to_string(write + 1) + " fails" + where);
    }
}

} // namespace

FaultPlan DrawFaults(uint64_t seed, OsSlot previous, const ChipSnapshot& snapshot,
                     const RunWrites& writes) {
    Draw draw(seed);
    FaultPlan plan;
    const std::vector<BlockRange> places = Places(OtherSlot(previous));
    const uint32_t count = draw.Between(1, 4);
    for (uint32_t i = 0; i < count; ++i) {
        AddFault(draw, places[draw.Below(static_cast<uint32_t>(places.size()))], snapshot, plan);
    }
    // Now and then a run of failing erases in the new slot: enough of them push
    // the image past the slot's limit.
    if (draw.OneIn(12)) {
        const auto [first, end] = CampaignRig::SlotBlocks(OtherSlot(previous));
        const uint32_t bad = draw.Between(8, end - first);
        for (uint32_t i = 0; i < bad; ++i) {
            plan.faults.eraseFails.insert(draw.Between(first, end - 1));
        }
        plan.described.push_back("erases fail in " + std::to_string(bad) +
                                 " random blocks of the new slot");
    }
    if (writes.total != 0 && draw.OneIn(8)) {
        AddFileFault(draw, writes, plan);
    }
    return plan;
}

namespace {

// Whether a factory bad block or a lasting flip of a block mark lies where a
// single-copy region may reach (it moves the region's pages, so the state's
// references do not apply).
bool MovesSingleCopyPages(const NandFaults& faults) {
    const uint32_t end = static_cast<uint32_t>(
        RegionLimitOffset(FlashMapItem(FlashItem::EmergencyLogo).startOffset) / kBlockBytes);
    return std::any_of(faults.badBlocks.begin(), faults.badBlocks.end(),
                       [&](uint32_t block) { return block < end; }) ||
           std::any_of(faults.readFlips.begin(), faults.readFlips.end(),
                       [&](const platform::sim::ReadFlip& flip) {
                           return LastingMarkFlip(flip) && flip.page / kPagesPerBlock < end;
                       });
}

// Each single-copy region new after a success; old or new after a failure, or
// neither only when the run's own step rewrote it.
void JudgeRegions(CampaignRig& rig, const UpgradeOutcome& run, const SingleCopyContent& before,
                  const SingleCopyContent& after, FaultRun& verdict) {
    const SingleCopyContent now = rig.ReadSingleCopyRegions();
    for (SingleCopyRegion region : kSingleCopyRegions) {
        const std::string name = SingleCopyRegionName(region);
        const RegionVerdict judged =
            JudgeRegion(now.at(region), before.at(region), after.at(region));
        const std::string from = " (from page " + std::to_string(judged.firstPage) + ")";
        if (run.upgradeResult == 1) {
            // After a success only the new content counts, so the old-or-new state judged above is
            // not consulted here.
            const bool isNew = RegionHolds(now.at(region), after.at(region));
            verdict.regions.push_back(name + (isNew ? " new after a success" : " not new"));
            if (!isNew) {
                verdict.violations.push_back(
                    "reported success, but the " + name + " is not new (from page " +
                    std::to_string(FirstDifferentPage(now.at(region), after.at(region))) + " of " +
                    std::to_string(now.at(region).size()) + ", the new content has " +
                    std::to_string(after.at(region).size()) + ")");
            }
            continue;
        }
        if (judged.state != RegionState::Neither) {
            verdict.regions.push_back(name + (judged.state == RegionState::Old ? " old" : " new") +
                                      " after a failure");
            continue;
        }
        const std::string text = name + " neither old nor new after a failure" + from;
        // An empty span means the run recorded no rewrite of this region, so damage there has no
        // permitted cause and is a violation. With a span, the same damage is only tallied.
        if (SingleCopySpan(run.spans, region).empty()) {
            verdict.regions.push_back(name + " neither, not rewritten");
            verdict.violations.push_back(text + ", and no step rewrote it");
        } else {
            // The documented window of each region: a block or page that does
            // not take data during its rewrite.
            verdict.regions.push_back(name + " neither, in its rewrite (window)");
        }
    }
}

// Block 0's boot configuration points at the image of the slot the record
// names (with no record, the previous image's) after every run.
void JudgeBootConfiguration(CampaignRig& rig, OsSlot previous, FaultRun& verdict) {
    const BootAgreement boot = rig.JudgeBootConfiguration(previous);
    if (!boot.judged) {
        // Block 0's own judgement decides whether that is its rewrite's window.
        verdict.judged.push_back("boot configuration not judged: " + boot.text);
    } else if (boot.agrees) {
        verdict.judged.push_back("boot configuration agrees with the slot record");
    } else {
        verdict.judged.push_back("boot configuration disagrees with the slot record");
        verdict.violations.push_back(boot.text);
    }
}

void JudgeSuccess(CampaignRig& rig, const UpgradeOutcome& run, const UpgradeCase& upgrade,
                  std::optional<OsSlot> record, const FileTree& files, FaultRun& verdict) {
    const PreviousState& state = *upgrade.state;
    auto violate = [&](std::string text) { verdict.violations.push_back(std::move(text)); };
    verdict.outcome = "success verified";
    if (!run.panels.empty()) {
        violate("success with panels: " + PanelText(run.panels));
    }
    const nandtool::VerifyReport report = rig.Verify(upgrade.expected);
    if (!report.Passed()) {
        verdict.outcome = "success NOT verified";
        violate("reported success, but verify finds " + std::to_string(report.mismatches.size()) +
                " mismatches; first: " + report.mismatches.front().area + ": " +
                report.mismatches.front().text);
    }
    if (record != OtherSlot(state.previous)) {
        violate("reported success, but the slot record names " + SlotText(record));
    }
    for (const std::string& difference : CompareFileTrees(upgrade.filesAfter, files)) {
        violate("reported success, but the application files differ: " + difference);
    }
}

// A failure: one panel; the OS part as it was, or done and verified when the
// OS step succeeded (the application step failed after it); every application
// file old or new, and no folder the failed installation made.
void JudgeFailure(CampaignRig& rig, const UpgradeOutcome& run, const UpgradeCase& upgrade,
                  std::optional<OsSlot> record, std::optional<OsSlot> recordBefore,
                  const FileTree& files, FaultRun& verdict) {
    const PreviousState& state = *upgrade.state;
    auto violate = [&](std::string text) { verdict.violations.push_back(std::move(text)); };
    const bool onePanel =
        run.panels.size() == 1 && run.panels[0].title == "Error" &&
        run.panels[0].withButtons == 1 &&
        (run.panels[0].text == "UpgradeFailRetry" || run.panels[0].text == "UpgradeFileNotExist" ||
         run.panels[0].text == "UpgradeFail");
    verdict.outcome = onePanel ? "failure " + run.panels[0].text : "failure, other panels";
    if (!onePanel) {
        violate("failure with panels: " + PanelText(run.panels));
    }
    if (run.osStepRan && run.result == 1) {
        verdict.outcome += " after the OS images";
        const nandtool::VerifyReport report = rig.Verify(upgrade.expected);
        if (!report.Passed()) {
            violate("the OS step reported success, but verify finds " +
                    std::to_string(report.mismatches.size()) + " mismatches; first: " +
                    report.mismatches.front().area + ": " + report.mismatches.front().text);
        }
        if (record != OtherSlot(state.previous)) {
            violate("the OS step reported success, but the slot record names " + SlotText(record));
        }
    } else if (record != recordBefore) {
        violate(std::string("failed, and the slot record names ") + SlotText(record) +
                " instead of " + SlotText(recordBefore));
    }
    for (const std::string& file : FilesNeitherOldNorNew(files, state.files, upgrade.filesAfter)) {
        violate("failed, and the application file " + file + " is neither old nor new");
    }
    for (const std::string& folder : NewFolders(files, state.files)) {
        violate("failed, and the installation left the new folder " + folder);
    }
}

// The rules a run must keep, checked on the chip and the files it left.
FaultRun Judge(CampaignRig& rig, const UpgradeOutcome& run, const UpgradeCase& upgrade,
               const SingleCopyContent& before, const SingleCopyContent& after,
               std::optional<OsSlot> recordBefore) {
    const PreviousState& state = *upgrade.state;
    FaultRun verdict;
    auto violate = [&](std::string text) { verdict.violations.push_back(std::move(text)); };
    JudgeRegions(rig, run, before, after, verdict);
    if (run.crashed) {
        violate("the upgrade crashed: " + run.crash);
    }
    for (size_t i = 1; i < run.progress.size(); ++i) {
        if (run.progress[i] < run.progress[i - 1]) {
            violate("progress went back from " + std::to_string(run.progress[i - 1]) + " to " +
                    std::to_string(run.progress[i]));
            break;
        }
    }
    const std::vector<uint32_t> outside =
        rig.ChangedBlocks(state.chip, kFirstBlockOutside, SimulatedNand::kBlocks);
    if (!outside.empty()) {
        violate("block " + std::to_string(outside.front()) + " at or beyond block " +
                std::to_string(kFirstBlockOutside) + " changed (" + std::to_string(outside.size()) +
                " blocks)");
    }
    const auto [prevFirst, prevEnd] = CampaignRig::SlotBlocks(state.previous);
    const std::vector<uint32_t> previousChanged = rig.ChangedBlocks(state.chip, prevFirst, prevEnd);
    if (!previousChanged.empty()) {
        violate(std::string("the previous slot ") + OsSlotName(state.previous) +
                " changed (block " + std::to_string(previousChanged.front()) + ", " +
                std::to_string(previousChanged.size()) + " blocks)");
    }
    JudgeBootConfiguration(rig, state.previous, verdict);
    const std::optional<OsSlot> record = rig.ReadSlotRecord();
    for (const std::string& left : rig.StagingFilesLeft()) {
        violate("the run left the staging or temporary file " + left);
    }
    const FileTree files = ReadFileTree(rig.AppFolder());
    if (run.upgradeResult == 1) {
        JudgeSuccess(rig, run, upgrade, record, files, verdict);
    } else {
        JudgeFailure(rig, run, upgrade, record, recordBefore, files, verdict);
    }
    return verdict;
}

std::vector<OptionSpec> FaultOptionSpecs(FaultOptions& options) {
    return {
        {"--runs", "N", "runs (default 2000)", &options.runs, 1},
        {"--seed", "S", "seed of the first run; run i uses S + i (default 1)", &options.seed},
        {"--shard", "I/N", "only every N-th run from run I (default 0/1: all)", &options.shard},
        {"--jobs", "J", "runs side by side in J worker processes (default 1)", &options.jobs, 1,
         256},
        {"--quiet", "", "no progress line", &options.quiet},
        {"--verbose", "", "one line per run", &options.verbose},
        {"--debug", "", "the upgrader's log lines on standard error (for a replay)",
         &options.debug},
    };
}

// The single-copy regions of the state before and after an uncut upgrade with
// the case's package, on a chip with these factory bad blocks and lasting flips
// of block marks (every reader skips those blocks: they move pages).
void ReadRegionReferences(CampaignRig& rig, const UpgradeCase& upgrade, const NandFaults& faults,
                          SingleCopyContent& before, SingleCopyContent& after) {
    NandFaults marks;
    marks.badBlocks = faults.badBlocks;
    std::copy_if(faults.readFlips.begin(), faults.readFlips.end(),
                 std::back_inserter(marks.readFlips), LastingMarkFlip);
    rig.PutPackage(upgrade.package);
    RestoreState(rig, *upgrade.state, marks);
    before = rig.ReadSingleCopyRegions();
    RestoreState(rig, *upgrade.state, marks);
    rig.RunUpgrade();
    after = rig.ReadSingleCopyRegions();
}

std::string ViolationBlock(const FaultRun& verdict, const PreviousState& state) {
    std::string block =
        "VIOLATION seed " + std::to_string(verdict.seed) + " (" + state.name + ")\n";
    for (const std::string& fault : verdict.faults) {
        block += "  fault: " + fault + "\n";
    }
    for (const std::string& violation : verdict.violations) {
        block += "  " + violation + "\n";
    }
    block += "  replay: campaign faults --seed " + std::to_string(verdict.seed) + " --runs 1\n";
    return block;
}

} // namespace

FaultCampaignResult RunFaultCampaign(const FaultOptions& options, const CampaignStates& states,
                                     RunReport& report) {
    CampaignRig rig;
    platform::sim::SetDebugToStderr(options.debug);
    // Every state's upgrade with all images and the application, made when first used.
    std::map<size_t, UpgradeCase> cases;
    std::map<size_t, std::optional<OsSlot>> records;
    FaultCampaignResult result;
    const uint64_t total = options.shard.TakenOf(options.runs);
    for (uint32_t i = 0; i < options.runs; ++i) {
        if (!options.shard.Takes(i)) {
            continue;
        }
        const uint64_t seed = options.seed + i;
        const size_t index = seed % states.states.size();
        const PreviousState& state = states.states[index];
        if (cases.count(index) == 0) {
            cases.emplace(index, MakeUpgradeCase(rig, state, UpgradeKind::AllImages));
            RestoreState(rig, state);
            records[index] = rig.ReadSlotRecord();
        }
        const UpgradeCase& upgrade = cases.at(index);
        const FaultPlan plan =
            DrawFaults(seed, state.previous, state.chip,
                       {upgrade.traced.fileWrites, upgrade.traced.appFirstWrite});
        SingleCopyContent before;
        SingleCopyContent after;
        const bool moved = MovesSingleCopyPages(plan.faults);
        if (moved) {
            ReadRegionReferences(rig, upgrade, plan.faults, before, after);
        }
        rig.PutPackage(upgrade.package);
        // A lasting flip of a record block's mark can hide the record from every
        // reader before the run starts: a failure must leave the record as it
        // read then.
        std::optional<OsSlot> recordBefore = records.at(index);
        if (KeepsLastingMarkFlips(plan.faults)) {
            RestoreState(rig, state, plan.faults);
            recordBefore = rig.ReadSlotRecord();
        }
        RestoreState(rig, state, plan.faults, plan.files);
        const UpgradeOutcome run = rig.RunUpgrade();
        FaultRun verdict = Judge(rig, run, upgrade, moved ? before : upgrade.before,
                                 moved ? after : upgrade.after, recordBefore);
        for (const std::string& region : verdict.regions) {
            ++result.regions[region];
            ++result.regionJudgements;
        }
        for (const std::string& judged : verdict.judged) {
            ++result.judged[judged];
        }
        verdict.seed = seed;
        verdict.faults = plan.described;
        ++result.outcomes[verdict.outcome];
        ++result.runs;
        if (options.verbose) {
            report.Print("seed " + std::to_string(seed) + ": " + verdict.outcome +
                         (verdict.violations.empty() ? "" : " VIOLATION") + "\n");
        }
        if (!verdict.violations.empty()) {
            report.Print(ViolationBlock(verdict, state));
            const size_t more = verdict.violations.size() - 1;
            result.violating.emplace_back(
                seed, "seed " + std::to_string(seed) + " (" + state.name +
                          "): " + verdict.violations.front() +
                          (more == 0 ? "" : " (and " + std::to_string(more) + " more)"));
        }
        report.Progress(result.runs, total, result.violating.size());
    }
    return result;
}

void PrintFaultFigures(FaultCampaignResult& result, std::ostream& out) {
    SortByPlace(result.violating);
    for (const auto& [outcome, count] : result.outcomes) {
        out << "  " << outcome << ": " << count << "\n";
    }
    out << "  single-copy region judgements (block 0, boot loader, both logos, after every run): "
        << result.regionJudgements << "\n";
    for (const auto& [what, count] : result.regions) {
        out << "    " << what << ": " << count << "\n";
    }
    out << "  after every run:\n";
    for (const auto& [what, count] : result.judged) {
        out << "    " << what << ": " << count << "\n";
    }
    out << "  violations: " << result.violating.size() << " runs\n";
    for (const auto& [seed, text] : result.violating) {
        out << "    " << text << "\n";
    }
}

int FaultCampaignMain(int argc, char** argv) {
    FaultOptions options;
    std::string figures;
    std::vector<OptionSpec> specs = FaultOptionSpecs(options);
    specs.insert(
        specs.end() - 2,
        {"--figures", "FILE", "also write the figures to FILE, for campaign add-up", &figures});
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, 2, specs, help, error)) {
        std::cerr << "campaign faults: " << error << "\n";
        return 2;
    }
    if (help) {
        std::cout << "campaign faults: " << CampaignSummary("faults") << "\n";
        PrintOptions(specs, std::cout);
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    FaultCampaignResult result = RunOverWorkers<FaultCampaignResult>(
        options, [](const FaultOptions& part, const CampaignStates& states, RunReport& report) {
            return RunFaultCampaign(part, states, report);
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!figures.empty()) {
        if (!WriteFiguresFile(
                figures,
                {"faults", PartCommand(argc, argv, 2), options.shard.Text(), EncodeResult(result)},
                error)) {
            std::cerr << "campaign faults: " << error << "\n";
            return 1;
        }
    }
    std::cout << "fault campaign: " << result.runs << " runs from seed " << options.seed
              << (options.shard.Whole() ? "" : ", shard " + options.shard.Text()) << ", "
              << static_cast<int>(seconds + 0.5) << " s"
              << (options.jobs > 1 ? " in " + std::to_string(options.jobs) + " worker processes"
                                   : "")
              << "\n";
    PrintFaultFigures(result, std::cout);
    return result.violating.empty() ? 0 : 1;
}

} // namespace campaign
