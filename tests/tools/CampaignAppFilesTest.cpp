// The campaigns' view of the application files: which folders a failed
// installation made, which paths are the application step's temporaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/campaign/AppFiles.h"

namespace {

using campaign::FileTree;

TEST(CampaignAppFiles, NewFoldersAreThoseTheTreeBeforeLacked) {
    const FileTree before = {{"BIN/", {}}, {"BIN/app.exe", {1}}, {"QX40/", {}}};
    const struct {
        const char* name;
        FileTree now;
        std::vector<std::string> added;
    } cases[] = {
        {"the same tree", before, {}},
        {"files changed, no folder", {{"BIN/", {}}, {"BIN/app.exe", {2}}, {"readme.txt", {3}}}, {}},
        {"a folder and one below it",
         {{"BIN/", {}}, {"DATA/", {}}, {"DATA/maps/", {}}, {"DATA/maps/a.bin", {4}}},
         {"DATA/", "DATA/maps/"}},
        {"the marker's folder is the application step's own",
         {{"QX40/", {}}, {"QX40/app_upgrade.dat", {5}}},
         {}},
        {"a file where the folder was is no folder", {{"BIN", {6}}}, {}},
        {"the upgrader's own folders are judged by their content",
         {{"QXUPGRADER/", {}}, {"QXUPGRADER/INSTALL/", {}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(campaign::NewFolders(c.now, before), c.added);
    }
    EXPECT_EQ(campaign::NewFolders({{"QX40/", {}}}, {}), std::vector<std::string>{})
        << "the marker's folder, new on a device without one";
}

// Which of the upgrader's own files are the installer's (a cut may leave them
// for the next run to clear) and which the OS step's staging (any OS step
// replaces them).
TEST(CampaignAppFiles, TheUpgradersOwnFilesAreKnownByTheirPlace) {
    const struct {
        const char* path;
        bool installer;
        bool staging;
        bool folder;
    } cases[] = {
        {"QXUPGRADER/INSTALL/3.NEW", true, false, false},
        {"qxupgrader/install/journal", true, false, false},
        {"QXUPGRADER/INSTALL/", false, false, false},
        {"QXUPGRADER/NK.NB0", false, true, false},
        {"qxupgrader/mboot.nb0", false, true, false},
        {"QXUPGRADER/BLOCK0.NB0", false, false, false},
        {"QXUPGRADER/", false, false, true},
        {"QXUPGRADER", false, false, true},
        {"NK.NB0", false, false, false},
        {"BIN/app.exe.qxnew", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(campaign::IsApplicationTemporary(c.path), c.installer);
        EXPECT_EQ(campaign::IsOsStagingFile(c.path), c.staging);
        EXPECT_EQ(campaign::IsUpgraderFolder(c.path), c.folder);
    }
}

} // namespace
