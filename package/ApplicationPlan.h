// What the device installs from an application archive, decided from the
// entries' names, attributes and sizes alone, before anything is written: the
// folders and files below "\NAND Flash" in archive order, or the first entry
// the device cannot install and why. The installer follows the plan, and the
// package tools judge packages by it, so that a package the tools call sound
// is one the device installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The base folder of the installation.
constexpr char16_t kApplicationBaseFolder[] = u"\\NAND Flash";
// Only entries whose name starts with exactly this (case-sensitive) are installed.
constexpr char16_t kApplicationEntryPrefix[] = u"Application Data/";
// The marker file of an installation that has not completed, and its folder.
constexpr char16_t kApplicationMarkerFolder[] = u"\\Nand Flash\\QX40";
constexpr char16_t kApplicationMarkerPath[] = u"\\NAND Flash\\QX40\\app_upgrade.dat";
// The font in use while the device runs, which gets its own handling.
constexpr char16_t kApplicationFontEntry[] = u"FONT/산돌고딕M.ttf";
constexpr char16_t kApplicationFontPath[] = u"\\NAND Flash\\FONT\\산돌고딕M.ttf";

// The longest device path the device's file system takes, in UTF-16 units
// (260 with the terminator).
constexpr size_t kLongestDevicePath = 259;

// One entry of the archive as the zip reader gives it.
struct ApplicationEntry {
    std::u16string name;
    uint32_t attributes = 0; // platform file attribute bits
    uint64_t size = 0;       // uncompressed
    bool nameCut = false;    // the reader could not give the whole name
};

enum class EntryUse : uint8_t {
    Outside,    // not below "Application Data/": skipped
    LeavesBase, // a ".." segment would leave the base folder: skipped
    BaseFolder, // the base folder itself: nothing to install
    Folder,
    File,
};

struct PlannedEntry {
    EntryUse use = EntryUse::Outside;
    // Folder and File: the path below the base folder, its segments joined by
    // '\' (empty and "." segments left out).
    std::u16string path;
};

enum class PlanProblemKind : uint8_t {
    NameTooLong,        // longer than the zip reader reads whole (so is its device path)
    ForbiddenCharacter, // a control character or one of < > : " | ? *
    TrailingDotOrSpace, // a segment ends in '.' or ' ', which the file system drops
    FileAndFolder,      // one path would be a file and a folder
    SameFile,           // two entries for one file (the same name, or one differing in case)
    UpgraderFile,       // the path is one of the upgrader's own files or its folder
    FolderMarkOnFile,   // the folder attribute on a name that is a file's
    FolderWithData,     // a name that is a folder's, with data
};

struct PlanProblem {
    size_t entry = 0; // the entry refused
    PlanProblemKind kind = PlanProblemKind::NameTooLong;
    // What is wrong, for the log and the tools ("it names the same file as
    // 'a.txt' (the device ignores the case of letters)").
    std::u16string reason;
};

struct ApplicationPlan {
    // One per archive entry, in archive order; empty when there is a problem.
    std::vector<PlannedEntry> entries;
    // Every folder the folder entries and the files' paths need, parents
    // first, each once with the spelling it has first.
    std::vector<std::u16string> folders;
    std::optional<PlanProblem> problem;

    bool Sound() const { return !problem.has_value(); }
};

ApplicationPlan PlanApplication(std::span<const ApplicationEntry> entries);

// The device path of a planned path ("\NAND Flash\" and the path).
std::u16string InstalledDevicePath(std::u16string_view path);

// An entry name as a log line or a message shows it: control characters as
// "\xNN", everything else as it stands.
std::u16string PrintableEntryName(std::u16string_view name);

// A name or path in the form the device's file system compares them: ASCII
// letters upper-cased, every other unit as it is.
std::u16string FoldedName(std::u16string_view name);
