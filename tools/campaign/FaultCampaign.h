// The fault campaign: seeded whole OS upgrades on a chip with random faults of
// every kind it can have (factory bad blocks, failing erases, pages that do not
// program, correctable and uncorrectable read flips at any byte and bit of a
// chunk, in the records' magic and slot name, and in the spare area: the block
// marks, which no code covers, and the codes), placed where the upgrade works,
// each run judged by reading the chip back (lasting flips of a block mark kept:
// every later reader meets them).
//
// Run i starts from the campaign state (seed + i) mod 9 (CampaignStates.h) and
// upgrades all images and the application. A run that reports success must
// leave flash that `nandtool verify` passes, a slot record naming the new slot
// and exactly the new application tree. A run that fails must show one panel
// (UpgradeFailRetry, UpgradeFileNotExist or UpgradeFail) and leave the slot
// record and the previous slot's image as they were and every application
// file old or new. No run may leave a staging or temporary file. No run may crash or change a block
// at or beyond the reserved area. Block 0, the boot loader and both logos (one copy each) are
// judged page by page after every run: new after a success, old or new after a failure; neither old
// nor new is a violation unless the run's own step rewrote the region (the region's documented
// window, counted).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/campaign/CampaignRig.h"

namespace campaign {

struct FaultOptions {
    uint32_t runs = 2000;
    uint64_t seed = 1; // run i uses seed + i
    bool quiet = false;
    bool verbose = false; // one line per run
};

// The faults of one run, drawn from its seed for a chip whose previous OS image
// is in `previous` (the new one goes to the other slot). Factory bad blocks are
// only placed on blocks the snapshot shows erased.
struct FaultPlan {
    NandFaults faults;
    std::vector<std::string> described; // "erase of block 290 fails", ...
};
FaultPlan DrawFaults(uint64_t seed, OsSlot previous, const ChipSnapshot& snapshot);

struct FaultRun {
    uint64_t seed = 0;
    std::string outcome;                 // "success verified", "failure UpgradeFailRetry", ...
    std::vector<std::string> violations; // empty when the run kept the rules
    std::vector<std::string> faults;
    std::vector<std::string> regions;  // "boot loader new", ... one per region
    std::vector<std::string> findings; // regions neither old nor new in their rewrite
};

struct FaultCampaignResult {
    std::map<std::string, uint32_t> outcomes; // by outcome
    std::vector<FaultRun> violating;
    uint32_t runs = 0;
    std::map<std::string, uint32_t> regions; // single-copy region verdicts, by text
    uint32_t regionJudgements = 0;
    std::vector<std::string> findings; // "seed 7: boot logo neither old nor new ..."
};

FaultCampaignResult RunFaultCampaign(const FaultOptions& options, std::ostream& out);

// `campaign faults [options]`: 0 when no run broke the rules, 1 otherwise, 2 for
// bad options.
int FaultCampaignMain(int argc, char** argv);

} // namespace campaign
