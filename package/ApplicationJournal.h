// The switch of an application installation from the old files to the new
// ones, journaled so that it ends with every file old or every file new.
//
// Every new file is first extracted into the installer's own folder. Only when
// all are there is the journal written: the folders the switch makes and, for
// each file, its target and whether an old file stands there. Then the folders
// are made, and file by file the old one is moved aside into the installer's
// folder and the new one into its place. Deleting the journal completes the
// installation; the old files are deleted after it. A failure before that puts
// every old file back and removes the new ones and the folders made, and so
// does the next run after a cut, following the journal it finds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash/UpgraderFiles.h"

// The installer's folder in the upgrader's own folder: the new files, the old
// ones kept aside and the journal, nothing else.
inline constexpr auto kInstallerFolderPath = UpgraderFilePath(u"INSTALL");
inline constexpr const char16_t* kInstallerFolder = kInstallerFolderPath.data();

// Where archive entry `index` is extracted, and where the file it replaces is
// kept until the installation is complete.
std::u16string NewFilePath(size_t index);
std::u16string KeptFilePath(size_t index);

struct JournalFile {
    size_t entry = 0;    // the archive entry: names its new and its kept file
    std::u16string path; // the device path it is installed at
    bool replaces = false;
    bool operator==(const JournalFile&) const = default;
};

struct Journal {
    std::vector<std::u16string> folders; // device paths the switch makes, parents first
    std::vector<JournalFile> files;
    bool operator==(const Journal&) const = default;
};

// The journal's bytes: a first line naming the format, a line per folder and
// per file, and a last line with the CRC-32 of everything before it, so that a
// torn or damaged journal is never followed.
std::string FormatJournal(const Journal& journal);
std::optional<Journal> ParseJournal(std::string_view bytes);

// Switches to the new files of `journal`, every one of which has been
// extracted to its new file. True when the installation is complete; false
// (with a log line) when every old file is back, or, after a cut, when the
// journal is left for the next run.
[[nodiscard]] bool SwitchToNewFiles(const Journal& journal);

// Makes the installer's folder empty at the start of a run or installation:
// an interrupted switch is undone as its journal says, then what is left
// there is deleted. A journal that cannot be followed to its end stays for
// the next run, with the files it names.
void RecoverInstallation();

// Deletes the installer's files that no journal names and its folder when
// it is empty.
void RemoveInstallerFiles();
