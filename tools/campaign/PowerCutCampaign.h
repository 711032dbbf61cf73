// The power-cut campaign: an OS upgrade cut at every k-th flash operation (erase
// or page program) and at every operation of the block 0 steps and of the slot
// record writing, from each starting state. After each cut the chip is read
// back: the previous slot's image intact, the slot record naming the previous
// slot while the cut came before the record writing (the new slot after it),
// nothing changed at or beyond the reserved area. Then the power comes back and
// an uncut upgrade must succeed and verify.
//
// Cuts that leave block 0 erased (the window of its rewrite) and cuts that
// leave no slot record (the window of the record rewrite) are counted, not
// judged: the design has these windows.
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
    uint64_t operations[2] = {0, 0};            // of the uncut upgrade, per state
};

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, std::ostream& out);

// `campaign power-cuts [options]`: 0 when no cut broke the rules, 1 otherwise,
// 2 for bad options.
int PowerCutCampaignMain(int argc, char** argv);

} // namespace campaign
