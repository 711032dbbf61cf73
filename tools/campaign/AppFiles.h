// The application files below "\NAND Flash" as the campaigns see them: a tree of
// paths and bytes, read from and written to the device folder, what a package's
// application archive installs, and the judgement of a tree against the trees
// before and after an installation, file by file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/campaign/CampaignRig.h"

namespace campaign {

// Files of an application archive by their path below "\NAND Flash" ('/'
// separated); a folder is a path ending in '/' with no bytes.
using FileTree = std::map<std::string, Bytes>;

// The marker an application step leaves while it runs, as a path of the tree.
inline constexpr char kMarkerInTree[] = "QX40/app_upgrade.dat";

// The files and folders below `folder`, by relative path ('/' separated); the
// OS step's staging files with their names only.
FileTree ReadFileTree(const std::filesystem::path& folder);
// Makes `folder` hold exactly `tree`.
void WriteFileTree(const std::filesystem::path& folder, const FileTree& tree);
// One line per difference: missing, unexpected or differing paths.
std::vector<std::string> CompareFileTrees(const FileTree& expected, const FileTree& found);

// What a package's application archive installs, read with the device's zip
// reader: the "Application Data/" entries by their path, with their parent
// folders and the marker's folder. Empty when the package has no such archive.
FileTree IntendedAppTree(const Bytes& package);
// Later files replace earlier ones of the same path; nothing is removed. The
// device's names ignore ASCII letter case: a component that exists keeps its
// spelling, a new one takes the spelling given.
FileTree Overlay(FileTree base, const FileTree& top);

// Whether the path lies in the upgrader's own folder (the OS step's staging
// files, the installer's journal and temporaries), the copy of block 0 left
// out: nothing of it may stay after a completed run.
bool IsStagingOrTemporary(const std::string& path);
// Whether the path is the upgrader's own folder itself ("QXUPGRADER/").
bool IsUpgraderFolder(const std::string& path);
// Whether the path is a staging file of the OS step.
bool IsOsStagingFile(const std::string& path);
// Whether the path lies in the installer's folder (its journal, the new files
// and the old ones kept aside).
bool IsApplicationTemporary(const std::string& path);
// Whether the path is the copy of block 0 the upgrader keeps while it rewrites
// block 0. It belongs to the chip's content: a cut or a failed rewrite may
// leave it for the next upgrade, a successful upgrade may not.
bool IsBlockZeroCopy(const std::string& path);

// The folders of `now` that `before` does not have, one line each: what a
// failed installation must not leave (the marker's folder apart, which the
// application step makes for its marker, and the upgrader's own folder, whose
// content is judged as staging and temporaries).
std::vector<std::string> NewFolders(const FileTree& now, const FileTree& before);

// The files of `now` that hold neither their content in `before` nor in
// `after` (a path missing on a side counts as that side's content), one line
// each. The marker, staging files and temporaries are left to their own checks.
std::vector<std::string> FilesNeitherOldNorNew(const FileTree& now, const FileTree& before,
                                               const FileTree& after);

} // namespace campaign
