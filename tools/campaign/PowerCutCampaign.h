// The power-cut campaign: an OS upgrade cut at every k-th flash operation (erase
// or page program) and at every operation of the block 0 steps and of the slot
// record writing, from each starting state. After each cut the chip is read
// back: the previous slot's image intact, the slot record naming the previous
// slot while the cut came before the record writing (the new slot after it),
// nothing changed at or beyond the reserved area. Then the power comes back and
// an uncut upgrade must succeed and verify.
//
// Block 0, the boot loader and both logos (one copy each) are judged page by
// page after every cut and after the upgrade that follows: old or new content.
// A region neither old nor new while the cut came outside its own rewrite is a
// violation; inside it, the boot loader's is its documented window and counted,
// block 0's and the logos' are counted and listed as findings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace campaign {

struct PowerCutOptions {
    uint32_t every = 25;           // a cut every this many operations
    uint32_t stepEvery = 1;        // of the block 0 and record operations, every this many
    std::optional<uint64_t> at;    // only this cut point (replaying one)
    std::optional<uint32_t> state; // only this starting state (0: record 1st, 1: record 2nd)
    bool quiet = false;
};

struct PowerCutResult {
    uint32_t cuts = 0;
    std::map<std::string, uint32_t> counts;     // "record: previous slot", "block 0 erased", ...
    std::vector<std::string> blockZeroErasedAt; // "state 0 cut 130", ...
    std::vector<std::string> violations;        // full texts
    uint32_t regionJudgements = 0;              // single-copy regions judged
    std::vector<std::string> findings;          // regions neither old nor new in their rewrite
    uint64_t operations[2] = {0, 0};            // of the uncut upgrade, per state
};

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, std::ostream& out);

// `campaign power-cuts [options]`: 0 when no cut broke the rules, 1 otherwise,
// 2 for bad options.
int PowerCutCampaignMain(int argc, char** argv);

} // namespace campaign
