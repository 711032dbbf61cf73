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
// Block 0's boot configuration must point at the image of the slot the record
// names after every completed upgrade; after a cut they may disagree only
// while the switch between them goes on: a cut inside block 0's rewrite for
// the boot configuration, or within kBootSwitchSlack operations of it (the
// window, counted).
//
// A cut that leaves temporaries of the application step is followed by an
// upgrade without the application step as well: the leftovers of a cut must
// be gone after any upgrade, not only after the next installation.
//
// --sample N draws N cut points among all cases' (seeded), so that a bounded
// run reaches every state and kind. `--shard I/N` takes every N-th cut point
// of each case from I (of a sample: every N-th drawn one), `--jobs J` runs
// them in J worker processes; the figures of the parts add up to those of the
// whole campaign.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/campaign/CampaignStates.h"
#include "tools/campaign/CampaignWorkers.h"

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
    Shard shard;                     // the cut points this part takes
    uint32_t jobs = 1;               // worker processes
    bool quiet = false;
    bool verbose = false; // one line per cut
    bool debug = false;   // the upgrader's log lines on standard error (for a replay)
};

// Operations between block 0's rewrite for the boot configuration and the
// record step during which a cut may leave them disagreeing (the record page
// follows block 0 within a few operations).
inline constexpr uint64_t kBootSwitchSlack = 4;

// The figures of one upgrade kind: cut points at which ...
struct KindFigures {
    uint32_t cuts = 0;
    uint32_t regionNeither = 0; // block 0, the boot loader or a logo is neither old nor new
    std::map<std::string, uint32_t> regionNeitherBy; // by region
    uint32_t noRecord = 0;     // no valid slot record exists (the state had one)
    uint32_t appNeither = 0;   // an application file is neither old nor new
    uint32_t stagingLeft = 0;  // a staging or temporary file stays after the next run
    uint32_t secondCuts = 0;   // recoveries that were cut as well
    uint32_t bootWindow = 0;   // block 0 and the record disagree, the cut in their switch
    uint32_t bootDisagree = 0; // they disagree, the cut elsewhere (violations)

    template <typename Visit> void Fields(Visit& visit) {
        visit("cuts", cuts);
        visit("regionNeither", regionNeither);
        visit("regionNeitherBy", regionNeitherBy);
        visit("noRecord", noRecord);
        visit("appNeither", appNeither);
        visit("stagingLeft", stagingLeft);
        visit("secondCuts", secondCuts);
        visit("bootWindow", bootWindow);
        visit("bootDisagree", bootDisagree);
    }
};

// The figures of a campaign or of a part of it (they add up; see CampaignWorkers.h).
// The texts in run order are by the cut's place: the case's index times 2^32
// plus the cut's number in the case.
struct PowerCutResult {
    uint32_t cuts = 0;
    std::map<std::string, uint32_t> counts; // "record: previous slot", "block 0 erased", ...
    std::map<std::string, KindFigures> byKind;
    OrderedTexts violations;       // full texts
    uint32_t violatingCuts = 0;    // cut points with at least one violation
    uint32_t regionJudgements = 0; // single-copy regions judged
    OrderedTexts findings;         // see the comment at the top
    KeyedTexts cases;              // by case: "state 1 all-images: 34500 operations, ..."

    template <typename Visit> void Fields(Visit& visit) {
        visit("cuts", cuts);
        visit("counts", counts);
        visit("byKind", byKind);
        visit("violations", violations);
        visit("violatingCuts", violatingCuts);
        visit("regionJudgements", regionJudgements);
        visit("findings", findings);
        visit("cases", cases);
    }
};

// The cut points of `options.shard` in this process; every violation (with its
// replay command), with `verbose` every cut's line, and the cases as they are
// traced (notes) go to `report`.
// `states` from MakeCampaignStates (made once, before the workers start, which
// share them); the runs go to a rig of their own.
PowerCutResult RunPowerCutCampaign(const PowerCutOptions& options, const CampaignStates& states,
                                   RunReport& report);

// The figures after the campaign's first line: the cases, the counts, the
// figures per kind, the findings and the violations' count.
void PrintPowerCutFigures(PowerCutResult& result, std::ostream& out);

// `campaign power-cuts [options]`: 0 when no cut broke the rules, 1 otherwise,
// 2 for bad options.
int PowerCutCampaignMain(int argc, char** argv);

} // namespace campaign
