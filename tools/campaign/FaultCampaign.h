// The fault campaign: seeded whole upgrades on a chip with random faults of
// every kind it can have (factory bad blocks, failing erases, pages that do not
// program, correctable and uncorrectable read flips at any byte and bit of a
// chunk, in the records' magic and slot name, and in the spare area: the block
// marks, which no code covers, and the codes), placed where the upgrade works,
// and in one run of eight a file system fault (full, or an I/O error, at a
// write of the application step mostly); each run judged by reading the chip
// back (lasting flips of a block mark kept: every later reader meets them).
//
// Run i starts from the campaign state (seed + i) mod 9 (CampaignStates.h) and
// upgrades all images and the application. A run that reports success must
// leave flash that `nandtool verify` passes, a slot record naming the new slot
// and exactly the new application tree. A run that fails must show one panel
// (UpgradeFailRetry, UpgradeFileNotExist or UpgradeFail) and leave the slot
// record and the previous slot's image as they were (unless the OS step
// succeeded: then the flash verifies), every application file old or new and
// no folder that was not there. Block 0's boot configuration must point at the
// image of the slot the record names after every run. No run may leave a
// staging or temporary file. No run may crash or change a block at or beyond
// the reserved area. Block 0, the boot loader and both logos (one copy each)
// are judged page by page after every run: new after a success, old or new
// after a failure; neither old nor new is a violation unless the run's own
// step rewrote the region (the region's documented window, counted).
//
// `--shard I/N` runs every N-th run from I, `--jobs J` the runs in J worker
// processes; the figures of the parts add up to those of the whole campaign.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/campaign/CampaignRig.h"
#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/CampaignWorkers.h"

namespace campaign {

struct FaultOptions {
    uint32_t runs = 2000;
    uint64_t seed = 1; // run i uses seed + i
    Shard shard;       // the runs i this part takes
    uint32_t jobs = 1; // worker processes
    bool quiet = false;
    bool verbose = false; // one line per run
    bool debug = false;   // the upgrader's log lines on standard error (for a replay)
};

// The file writes of the uncut upgrade a run repeats: all of them and the
// first of the application step (file system faults go among them).
struct RunWrites {
    uint64_t total = 0;
    uint64_t applicationFirst = 0;
};

// The faults of one run, drawn from its seed for a chip whose previous OS image
// is in `previous` (the new one goes to the other slot). Factory bad blocks are
// only placed on blocks the snapshot shows erased. The chip's faults are drawn
// first, so that a seed's chip faults stay what they were before file system
// faults were drawn too.
struct FaultPlan {
    NandFaults faults;
    FileFaults files;
    std::vector<std::string> described; // "erase of block 290 fails", ...
};
FaultPlan DrawFaults(uint64_t seed, OsSlot previous, const ChipSnapshot& snapshot,
                     const RunWrites& writes = {});

struct FaultRun {
    uint64_t seed = 0;
    std::string outcome;                 // "success verified", "failure UpgradeFailRetry", ...
    std::vector<std::string> violations; // empty when the run kept the rules
    std::vector<std::string> faults;
    std::vector<std::string> regions; // "boot loader new", ... one per region
    std::vector<std::string> judged;  // "boot configuration agrees with the slot record", ...
};

// The figures of a campaign or of a part of it (they add up; see CampaignWorkers.h).
struct FaultCampaignResult {
    uint32_t runs = 0;
    std::map<std::string, uint32_t> outcomes; // by outcome
    std::map<std::string, uint32_t> regions;  // single-copy region verdicts, by text
    uint32_t regionJudgements = 0;
    std::map<std::string, uint32_t> judged; // the other judgements after every run, by text
    OrderedTexts violating; // by seed: "seed 7 (record names 1st): <its first violation>"

    template <typename Visit> void Fields(Visit& visit) {
        visit("runs", runs);
        visit("outcomes", outcomes);
        visit("regions", regions);
        visit("regionJudgements", regionJudgements);
        visit("judged", judged);
        visit("violating", violating);
    }
};

// The runs of `options.shard` in this process; every violation (with its
// replay command) and with `verbose` every run's line go to `report`.
// `states` from MakeCampaignStates (made once, before the workers start, which
// share them); the runs go to a rig of their own.
FaultCampaignResult RunFaultCampaign(const FaultOptions& options, const CampaignStates& states,
                                     RunReport& report);

// The figures after the campaign's first line: outcomes, region and other
// judgements, the violating runs in seed order.
void PrintFaultFigures(FaultCampaignResult& result, std::ostream& out);

// `campaign faults [options]`: 0 when no run broke the rules, 1 otherwise, 2 for
// bad options.
int FaultCampaignMain(int argc, char** argv);

} // namespace campaign
