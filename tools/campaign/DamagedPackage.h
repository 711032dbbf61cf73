// The damaged-package campaign: a small valid package, a copy of it with one
// byte changed for each offset (or a seeded sample of offsets), each copy run as
// a whole upgrade (header check, OS step, application step), and every run
// judged: it either succeeds with the flash and the application files holding
// what the undamaged package intends, or fails with a message panel and leaves
// the previous OS image and slot record as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/campaign/AppFiles.h"
#include "tools/campaign/CampaignRig.h"

namespace campaign {

// ---- The package set -------------------------------------------------------

struct DamagedPackageSet {
    Bytes previous;       // installed before every run (other bytes, same names)
    Bytes intended;       // the package that is damaged
    FileTree previousApp; // what the previous package installed
    FileTree intendedApp; // what the intended package must install
    OsImages previousImages;
    OsImages intendedImages;
};

// The small set: MBOOT, NK, BOOTLOGO and EMERGENCY (stored and deflated entries)
// and an application archive with a folder, a stored and a deflated file, the
// font that is replaced in its special way and one entry outside the
// application folder; a few KB in all.
DamagedPackageSet SmallDamagedPackageSet();

// An application archive of that set (its bytes drawn from `seed`) and the tree
// its installation leaves ("QX40/" is the marker's folder, which stays after
// the marker has gone).
Bytes SmallAppArchive(uint32_t seed, FileTree& installed);

// ---- Where a byte lies ------------------------------------------------------

// One field of the package: the header's fields, every header field of both
// archives' zip records, entry data, and bytes outside all of them.
struct PackageField {
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string area; // "header", "OS archive", "application archive", "unread"
    std::string part; // "magic", "local header", "entry data", "central directory", ...
    std::string name; // the field: "crc-32 of MBOOT.NB0", "AppArchiveSize low word", ...
};

// Every byte of the package in exactly one field, in offset order. The archives
// are walked as the package builder lays them out (local records in order, then
// the central directory, then the end record).
std::vector<PackageField> DescribePackage(const Bytes& package);
const PackageField& FieldAt(const std::vector<PackageField>& fields, uint32_t offset);

// ---- The damage ---------------------------------------------------------------

enum class FlipKind {
    Invert, // the byte XOR 0xFF
    Bit,    // one bit, chosen from the seed and the offset
};
const char* FlipKindName(FlipKind kind); // "invert", "bit"
std::optional<FlipKind> FlipKindFromName(const std::string& name);

// The XOR mask applied at `offset`.
uint8_t FlipMask(FlipKind kind, uint32_t seed, uint32_t offset);

// The offsets a pass damages: every `every`-th offset from 0, or with `sample`
// that many distinct offsets drawn from `seed` (all when it exceeds the size),
// ascending either way.
std::vector<uint32_t> ChooseOffsets(uint32_t size, uint32_t every, std::optional<uint32_t> sample,
                                    uint32_t seed);

// ---- One run and its verdict ---------------------------------------------------

// What a whole upgrade left, gathered by the campaign from the rig.
struct WholeRunFacts {
    UpgradeOutcome outcome; // from RunUpgrade
    // The flash against the intended images (read when the OS step succeeded).
    std::optional<nandtool::VerifyReport> verify;
    // The record names the previous slot and that slot holds the previous image.
    bool previousSlotIntact = true;
    std::vector<uint32_t> changedOutside; // blocks at or beyond kFirstBlockOutside
    // Block 0's boot configuration against the slot the record names (read
    // when the run changed the chip).
    std::optional<BootAgreement> boot;
    std::vector<std::string> appDifferences; // against what the run had to leave
    bool markerLeft = false;                 // "\NAND Flash\QX40\app_upgrade.dat" exists
    std::vector<std::string> stagingLeft;    // staging and temporary files the run left
};

struct Verdict {
    std::string outcome; // "success" or the panel texts ("UpgradeFileNotExist")
    std::vector<std::string> violations;
};

// Success: no panel, and every step that ran left the intended content.
// Failure: panels with buttons only, the previous OS slot intact unless the OS
// step succeeded (then the flash must verify), the marker left by a failed
// application step. Either way block 0's boot configuration points at the
// image of the slot the record names. Neither (no step ran), a crash, or a
// write beyond the reserved area: violations.
Verdict Judge(const WholeRunFacts& facts);

// ---- The campaign ---------------------------------------------------------------

struct DamagedOptions {
    std::vector<FlipKind> flips{FlipKind::Invert, FlipKind::Bit};
    uint32_t every = 1;
    std::optional<uint32_t> sample;
    std::optional<uint32_t> offset; // only this offset (replays one run)
    uint32_t seed = 1;
    // A package file to damage instead of the small set's (the small set's
    // previous package is installed first either way).
    std::optional<std::filesystem::path> package;
    uint32_t runSeconds = 300; // a run that takes longer (real time) ends the campaign as hung
    bool quiet = false;
};

struct DamagedCampaignResult {
    uint32_t packageSize = 0;
    uint64_t runs = 0;
    // Outcome counts ("success", "UpgradeFileNotExist", ...) by flip kind, and by
    // the part of the package the damaged byte lies in ("header: magic").
    std::map<std::string, std::map<std::string, uint32_t>> byFlip;
    std::map<std::string, std::map<std::string, uint32_t>> byPart;
    std::vector<std::string> violations; // one full line each, and the command that replays it
};

// Installs the previous package, checks that the undamaged package installs
// and verifies, then runs every damaged copy. False with `error` when the
// campaign cannot start (no package, a baseline that does not install).
bool RunDamagedCampaign(const DamagedOptions& options, std::ostream& progress,
                        DamagedCampaignResult& result, std::string& error);
void FormatDamagedResult(const DamagedOptions& options, const DamagedCampaignResult& result,
                         std::ostream& out);

// `campaign damaged-packages [options]` (argv[1] is the subcommand's name): 0
// when no run broke the rules, 1 on a violation, 2 for a usage error.
int DamagedPackagesMain(int argc, char** argv);

} // namespace campaign
