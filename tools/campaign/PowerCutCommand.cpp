// `campaign power-cuts [options]`: the command line of the power-cut campaign,
// its workers and its report.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/CampaignCommands.h"
#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/CampaignWorkers.h"
#include "tools/campaign/PowerCutCampaign.h"
#include "tools/campaign/StatesOverWorkers.h"

namespace campaign {

namespace {

// The option values that are not fields of PowerCutOptions as they are.
struct PowerCutWords {
    std::string kind;
    std::string figures;
};

std::vector<OptionSpec> PowerCutOptionSpecs(PowerCutOptions& options, PowerCutWords& words) {
    return {
        {"--every", "K", "cut every K-th flash operation (default 25; 1: every one)",
         &options.every, 1},
        {"--step-every", "M",
         "of the single-copy and record steps' operations every M-th (default 1)",
         &options.stepEvery, 1},
        {"--file-every", "F",
         "of the file writes every F-th (default 1; the application step's always)",
         &options.fileEvery, 1},
        {"--at", "N", "only the cut before operation N (replays one cut)", &options.at},
        {"--at-write", "N", "only the cut before file write N (replays one cut)", &options.atWrite},
        {"--state", "I", "only starting state I (0..8, listed below)", &options.state, 0,
         kCampaignStateCount - 1},
        {"--kind", "NAME",
         "only this upgrade kind (nk-same-start, nk-new-start, nand-nk, all-images, "
         "application)",
         &words.kind},
        {"--second-cut-every", "S",
         "of every S-th cut point the recovery upgrade is cut too (default 0: none)",
         &options.secondCutEvery},
        {"--sample", "N", "only N cut points drawn among all cases' (seeded by --seed)",
         &options.sample, 1},
        {"--seed", "S", "the sample's seed (default 1)", &options.seed},
        {"--shard", "I/N",
         "only every N-th cut point of each case (of a sample: every N-th drawn) from I",
         &options.shard},
        {"--jobs", "J", "cut points side by side in J worker processes (default 1)", &options.jobs,
         1, 256},
        {"--figures", "FILE", "also write the figures to FILE, for campaign add-up",
         &words.figures},
        {"--quiet", "", "no progress line", &options.quiet},
        {"--verbose", "", "one line per cut point", &options.verbose},
        {"--debug", "", "the upgrader's log lines on standard error (for a replay)",
         &options.debug},
    };
}

void PrintPowerCutHelp(const std::vector<OptionSpec>& specs) {
    std::cout << "campaign power-cuts: " << CampaignSummary("power-cuts") << "\n";
    PrintOptions(specs, std::cout);
    std::cout << "States: 0 record names 1st, 1 record names 2nd, 2 factory state (slot 2nd "
                 "empty), 3 no slot record, 4 record in block 259, 5 grown bad blocks in "
                 "every region but the boot loader and in all record ranges, 6 a grown bad "
                 "block in the boot loader, 7 all eight slot record blocks grown bad, 8 all "
                 "eight checksum blocks of slot 1st grown bad\n";
}

// What the options say together, beyond each one's own value: "" when they fit.
std::string CompleteOptions(const PowerCutWords& words, PowerCutOptions& options) {
    if (options.at && options.atWrite) {
        return "--at and --at-write replay one cut each; give one";
    }
    if (!words.kind.empty()) {
        options.kind = UpgradeKindFromName(words.kind);
        if (!options.kind) {
            return "unknown kind \"" + words.kind + "\"";
        }
    }
    return "";
}

void PrintFirstLine(const PowerCutOptions& options, const PowerCutResult& result, double seconds) {
    std::cout << "power-cut campaign: " << result.cuts << " cut points (every " << options.every
              << ", single-copy and record steps every " << options.stepEvery
              << ", file writes every " << options.fileEvery << ")"
              << (options.shard.Whole() ? "" : ", shard " + options.shard.Text()) << ", "
              << static_cast<int>(seconds + 0.5) << " s"
              << (options.jobs > 1 ? " in " + std::to_string(options.jobs) + " worker processes"
                                   : "")
              << "\n";
}

} // namespace

int PowerCutCampaignMain(int argc, char** argv) {
    PowerCutOptions options;
    PowerCutWords words;
    const std::vector<OptionSpec> specs = PowerCutOptionSpecs(options, words);
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, 2, specs, help, error)) {
        std::cerr << "campaign power-cuts: " << error << "\n";
        return 2;
    }
    if (help) {
        PrintPowerCutHelp(specs);
        return 0;
    }
    error = CompleteOptions(words, options);
    if (!error.empty()) {
        std::cerr << "campaign power-cuts: " << error << "\n";
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    PowerCutResult result = RunOverWorkers<PowerCutResult>(
        options, [](const PowerCutOptions& part, const CampaignStates& states, RunReport& report) {
            return RunPowerCutCampaign(part, states, report);
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!words.figures.empty()) {
        if (!WriteFiguresFile(words.figures,
                              {"power-cuts", PartCommand(argc, argv, 2), options.shard.Text(),
                               EncodeResult(result)},
                              error)) {
            std::cerr << "campaign power-cuts: " << error << "\n";
            return 1;
        }
    }
    PrintFirstLine(options, result, seconds);
    PrintPowerCutFigures(result, std::cout);
    return result.violations.empty() ? 0 : 1;
}

} // namespace campaign
