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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(campaign::NewFolders(c.now, before), c.added);
    }
    EXPECT_EQ(campaign::NewFolders({{"QX40/", {}}}, {}), std::vector<std::string>{})
        << "the marker's folder, new on a device without one";
}

TEST(CampaignAppFiles, TemporariesAndStagingFilesAreKnownByTheirNames) {
    const struct {
        const char* path;
        bool temporary;
        bool stagingOrTemporary;
    } cases[] = {
        {"BIN/app.exe.qxnew", true, true}, {"readme.txt.qxnew", true, true},
        {"DATA.qxnew/", true, true},       {"BIN/app.exe", false, false},
        {"NK.NB0", false, true},           {"nk.nb0", false, true},
        {"DATA/NK.NB0", false, false},     {"app.qxnew.txt", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(campaign::IsApplicationTemporary(c.path), c.temporary);
        EXPECT_EQ(campaign::IsStagingOrTemporary(c.path), c.stagingOrTemporary);
    }
}

} // namespace
