// The power-cut campaign: upgrades of every kind (NK only with the same and
// with a new start address, NAND + NK, all images with the application, the
// application only) from every starting state, cut at every k-th flash
// operation (erase or page program), at every m-th operation of the steps that
// rewrite a single-copy region or switch the records, and at file writes (the
// staging and the application step's). After each cut the device is read back:
// the previous slot's image intact, a valid slot record naming the previous
// slot while the cut came before the record switch (the new slot after it),
// nothing changed at or beyond the reserved area, every application file old or
// new. Then the power comes back and an uncut upgrade must end as the uncut
// upgrade from the state does (success: verified, every region new, the files
// exactly the new tree, no staging or temporary file left); now and then that
// upgrade is cut too, and a third one must then end so.
//
// Block 0, the boot loader and both logos (one copy each) are judged page by
// page after every cut and after the upgrade that follows: old or new content.
// A region neither old nor new while the cut came outside its own rewrite is a
// violation; inside it, it is the region's documented window and counted, and
// the upgrade that follows must leave every region new (block 0 included: its
// copy in the file system gives back what a cut lost).
//
// The slot of the running image is the one the record names; with no record,
// the state's. When a cut leaves no record and both slots intact (each matches
// its checksum record), the device may run either: an upgrade that then
// rewrites one is counted and listed as a finding, not a violation.
//
// --sample N draws N cut points among all cases' (seeded), so that a bounded
// run reaches every state and kind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/campaign/CampaignStates.h"

namespace campaign {

struct PowerCutOptions {
    uint32_t every = 25;             // a cut every this many operations
    uint32_t stepEvery = 1;          // of the single-copy and record steps' operations
    uint32_t fileEvery = 1;          // of the file writes (the application step's: all)
    std::optional<uint64_t> at;      // only the cut before this operation (replaying one)
    std::optional<uint64_t> atWrite; // only the cut before this file write
    std::optional<uint32_t> state;   // only this starting state
    std::optional<UpgradeKind> kind; // only this kind
    uint32_t secondCutEvery = 0;     // of every this many cuts the recovery is cut too (0: none)
    std::optional<uint32_t> sample;  // only this many cuts, drawn among all cases' cut points
    uint64_t seed = 1;               // of the sample
    bool quiet = false;
};

// The figures of one upgrade kind: cut points at which ...
struct KindFigures {
    uint32_t cuts = 0;
    uint32_t regionNeither = 0; // block 0, the boot loader or a logo is neither old nor new
    std::map<std::string, uint32_t> regionNeitherBy; // by region
    uint32_t noRecord = 0;    // no valid slot record exists (the state had one)
    uint32_t appNeither = 0;  // an application file is neither old nor new
    uint32_t stagingLeft = 0; // a staging or temporary file stays after the next run
    uint32_t secondCuts = 0;  // recoveries that were cut as well
};

struct PowerCutResult {
    uint32_t cuts = 0;
    std::map<std::string, uint32_t> counts; // "record: previous slot", "block 0 erased", ...
    std::map<std::string, KindFigures> byKind;
    std::vector<std::string> violations; // full texts
    uint32_t regionJudgements = 0;       // single-copy regions judged
    std::vector<std::string> findings;   // see the comment at the top
    std::vector<std::string> cases;      // "state 1 all-images: 34500 operations, ..."
};

PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, std::ostream& out);

// `campaign power-cuts [options]`: 0 when no cut broke the rules, 1 otherwise,
// 2 for bad options.
int PowerCutCampaignMain(int argc, char** argv);

} // namespace campaign
