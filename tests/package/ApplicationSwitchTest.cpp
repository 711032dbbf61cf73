// The switch from an installed application to a new one: refused before
// anything is written when the device cannot install the package, every file
// old or every file new after any failure or cut, nothing of the installer's
// left behind, and nothing of the application's taken for the installer's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flash/UpgraderFiles.h"
#include "package/ApplicationJournal.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/sim/FileFaults.h"
#include "tests/package/ApplicationTestSupport.h"
#include "tests/support/TestNames.h"

namespace {

using namespace qxtest::application;
using platform::sim::FileChange;

// Every file below "\NAND Flash" with its bytes and every folder as "path/",
// the marker and the upgrader's own folder left out.
using Tree = std::map<std::string, std::string>;

std::string UpgraderFolderName() {
    return qxtest::TestDevice::Relative(kUpgraderFolder).substr(std::string("NAND Flash/").size());
}

Tree InstalledTree(const qxtest::TestDevice& device) {
    Tree tree;
    const fs::path base = device.Host("NAND Flash");
    const std::string upgrader = UpgraderFolderName();
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
         ++it) {
        const std::u8string name = it->path().lexically_relative(base).generic_u8string();
        const std::string relative(name.begin(), name.end());
        if (relative == upgrader) {
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            tree[relative + "/"] = "";
        } else if (relative != "QX40/app_upgrade.dat") {
            tree[relative] = device.ReadFile("NAND Flash/" + relative);
        }
    }
    return tree;
}

// Whatever is in the upgrader's folder.
std::vector<std::string> UpgraderFilesLeft(const qxtest::TestDevice& device) {
    std::vector<std::string> left;
    const fs::path folder = device.Host(qxtest::TestDevice::Relative(kUpgraderFolder));
    if (fs::exists(folder)) {
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            left.push_back(item.path().lexically_relative(folder).generic_string());
        }
    }
    return left;
}

std::vector<fwpack::ZipInput>
AppEntries(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<fwpack::ZipInput> entries;
    for (const auto& [path, content] : files) {
        entries.push_back(path.ends_with('/') ? Folder("Application Data/" + path)
                                              : File("Application Data/" + path, content));
    }
    return entries;
}

// The application as installed before each case.
const std::vector<std::pair<std::string, std::string>> kOldFiles = {
    {"a.txt", "old a"},           {"BIN/app.exe", "old app"}, {std::string(kFontFile), "old font"},
    {"DATA/old.bin", "old data"}, {"z.txt", "old z"},
};

// A new version of it: every old file replaced, new folders and files added.
const std::vector<std::pair<std::string, std::string>> kNewFiles = {
    {"a.txt", "new a"},
    {"BIN/app.exe", "new app"},
    {"DATA/maps/", ""},
    {"DATA/maps/region1/", ""},
    {"DATA/maps/region1/tile.bin", "new tile"},
    {std::string(kFontFile), "new font"},
    {"DATA/old.bin", "new data"},
    {"new.txt", "new file"},
    {"z.txt", "new z"},
};

class ApplicationSwitchTest : public ApplicationUpdateTest {
protected:
    // Installs kOldFiles on an empty "\NAND Flash" and keeps the tree they make.
    void InstallOld() {
        platform::sim::SetFileChangeHook(nullptr);
        platform::sim::SetFileFaults({});
        for (const auto& item : fs::directory_iterator(device.Host("NAND Flash"))) {
            fs::remove_all(item.path());
        }
        StoreEntries(AppEntries(kOldFiles));
        ASSERT_EQ(Run(), 1);
        oldTree = InstalledTree(device);
        controller.panels.clear();
        controller.progress.clear();
        log.Clear();
    }
    // The tree kNewFiles make over kOldFiles, from an installation of them.
    Tree NewTree() {
        InstallOld();
        StoreEntries(AppEntries(kNewFiles));
        EXPECT_EQ(Run(), 1);
        const Tree tree = InstalledTree(device);
        InstallOld();
        return tree;
    }
    void ExpectAllOld() {
        EXPECT_EQ(InstalledTree(device), oldTree);
        EXPECT_EQ(UpgraderFilesLeft(device), std::vector<std::string>{});
    }

    Tree oldTree;
};

// Packages the device cannot install are refused before any file is written:
// the installed application stays whole, and the log names the entry and why.

struct RefusedCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // the new package
    std::string refused;                                    // the entry the log names
};

class RefusedPackage : public ApplicationSwitchTest,
                       public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, LeavesTheInstalledApplicationAndWritesNothing) {
    const RefusedCase& c = GetParam();
    InstallOld();
    StoreEntries(AppEntries(c.files));
    platform::sim::SetFileFaults({});

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(controller.panels, std::vector<Panel>{FailurePanel(MessageText::UpgradeFail)});
    EXPECT_EQ(platform::sim::FileWritesTaken(), 0u) << "nothing but the marker is written";
    ExpectAllOld();
    EXPECT_TRUE(MarkerPresent());
    EXPECT_TRUE(log.Contains("Refused entry Application Data/" + c.refused + " : ")) << c.refused;
    EXPECT_TRUE(log.Contains("Fail to Upgrade"));
}

// With "Application Data/", one byte more than the 259 of a name the device reads.
const std::string kTooLong(243, 'L');

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPackage,
    ::testing::Values(
        RefusedCase{
            "FileThenFolderOfOneName", {{"a.txt", "1"}, {"X", "2"}, {"X/y.txt", "3"}}, "X/y.txt"},
        RefusedCase{"FolderThenFileOfOneName", {{"a.txt", "1"}, {"Y/", ""}, {"Y", "2"}}, "Y"},
        // A file and a folder that differ in case only.
        RefusedCase{"FileAndFolderInOtherCases",
                    {{"a.txt", "1"}, {"cfg", "2"}, {"CFG/inner.txt", "3"}, {"z.txt", "4"}},
                    "CFG/inner.txt"},
        RefusedCase{"NamesDifferingInCase", {{"a.txt", "1"}, {"A.TXT", "2"}}, "A.TXT"},
        RefusedCase{"Colon", {{"a.txt", "1"}, {"a:b.txt", "2"}}, "a:b.txt"},
        RefusedCase{"ControlCharacter", {{"a.txt", "1"}, {"new\tline", "2"}}, "new\\x09line"},
        RefusedCase{"TheUpgradersStaging",
                    {{"a.txt", "1"}, {"QXUPGRADER/NK.NB0", "2"}},
                    "QXUPGRADER/NK.NB0"},
        RefusedCase{"TheMarkerFile", {{"QX40/app_upgrade.dat", "1"}}, "QX40/app_upgrade.dat"},
        // The log can show only what the device reads of the name.
        RefusedCase{"NameLongerThanTheDeviceReads",
                    {{"a.txt", "1"}, {kTooLong, "2"}},
                    kTooLong.substr(0, 242)}),
    qxtest::CaseName());

// Names the device reads whole install, however close to the limit they come
// (the installer's own names are short and elsewhere).
TEST_F(ApplicationSwitchTest, NamesUpToTheLongestTheDeviceReadsInstall) {
    for (const size_t units : {236u, 237u, 240u, 241u, 242u}) {
        SCOPED_TRACE(units);
        const std::string name(units, 'n');
        StoreEntries({File("Application Data/" + name, "long")});
        controller.panels.clear();
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(Installed(name), "long");
        fs::remove(device.Host("NAND Flash/" + name));
    }
}

// The installer's names are never the application's: an entry of any name
// installs its own bytes, and no application file is taken for a temporary.
TEST_F(ApplicationSwitchTest, NoApplicationNameIsTakenForTheInstallersOwn) {
    device.WriteFile("NAND Flash/BIN/keep.qxnew", "the application's");
    device.WriteFile("NAND Flash/NK.NB0", "an application file");
    device.WriteFile("NAND Flash/BLOCK0.NB0", "another");
    StoreEntries({File("Application Data/A.qxnew", "first"), File("Application Data/a", "second"),
                  File("Application Data/0.NEW", "third"),
                  File("Application Data/JOURNAL.DAT", "4")});

    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("A.qxnew"), "first");
    EXPECT_EQ(Installed("a"), "second");
    EXPECT_EQ(Installed("0.NEW"), "third");
    EXPECT_EQ(Installed("JOURNAL.DAT"), "4");
    EXPECT_EQ(Installed("BIN/keep.qxnew"), "the application's");
    EXPECT_EQ(Installed("NK.NB0"), "an application file");
    EXPECT_EQ(Installed("BLOCK0.NB0"), "another");
    EXPECT_EQ(UpgraderFilesLeft(device), std::vector<std::string>{});

    // The next installation leaves them too.
    StoreEntries({File("Application Data/b.txt", "b")});
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("BIN/keep.qxnew"), "the application's");
}

// Failures while the new files are extracted or switched to: every old file back, the new
// ones and the folders made gone, the log naming what failed.

struct SwitchFailureCase {
    const char* name;
    // Installs the fault: a hook refusing a change, or file faults.
    std::function<void(uint64_t writesOfTheRun)> arrange;
    const char* logLine;
};

class SwitchFailure : public ApplicationSwitchTest,
                      public ::testing::WithParamInterface<SwitchFailureCase> {};

TEST_P(SwitchFailure, PutsEveryOldFileBack) {
    const SwitchFailureCase& c = GetParam();
    // The writes an uncut installation of the new files takes.
    InstallOld();
    StoreEntries(AppEntries(kNewFiles));
    platform::sim::SetFileFaults({});
    ASSERT_EQ(Run(), 1);
    const uint64_t writes = platform::sim::FileWritesTaken();
    InstallOld();
    StoreEntries(AppEntries(kNewFiles));
    c.arrange(writes);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(controller.panels, std::vector<Panel>{FailurePanel(MessageText::UpgradeFail)});
    platform::sim::SetFileChangeHook(nullptr);
    ExpectAllOld();
    EXPECT_FALSE(fs::exists(device.Host("NAND Flash/DATA/maps"))) << "a folder it made";
    EXPECT_TRUE(MarkerPresent());
    EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
    EXPECT_TRUE(log.Contains("Fail to Upgrade"));
}

// Refuses `change` for paths (or rename targets) ending in `tail`.
void Refuse(FileChange refused, std::u16string tail) {
    platform::sim::SetFileChangeHook(
        [refused, tail](FileChange change, std::u16string_view path, std::u16string_view target) {
            const bool hit = change == refused && (path.ends_with(tail) || target.ends_with(tail));
            return hit ? platform::kErrorSharingViolation : platform::kErrorSuccess;
        });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchFailure,
    ::testing::Values(
        // The font in use: neither renamed nor deleted.
        SwitchFailureCase{
            "FontInUse",
            [](uint64_t) {
                platform::sim::SetFileChangeHook([](FileChange change, std::u16string_view path,
                                                    std::u16string_view target) {
                    const std::u16string_view font(kApplicationFontPath);
                    const bool isFont = platform::EqualsIgnoringAsciiCase(path, font) ||
                                        platform::EqualsIgnoringAsciiCase(target, font);
                    return isFont && (change == FileChange::Rename || change == FileChange::Delete)
                               ? platform::kErrorSharingViolation
                               : platform::kErrorSuccess;
                });
            },
            "Failed to install \\NAND Flash\\FONT\\"},
        SwitchFailureCase{"ANewFileThatCannotBeMovedIn",
                          [](uint64_t) { Refuse(FileChange::Rename, u"tile.bin"); },
                          "Failed to install \\NAND Flash\\DATA\\maps\\region1\\tile.bin"},
        SwitchFailureCase{"AFolderThatCannotBeMade",
                          [](uint64_t) { Refuse(FileChange::MakeFolder, u"region1"); },
                          "Failed to make the folder \\NAND Flash\\DATA\\maps\\region1"},
        // The journal is the run's last write.
        SwitchFailureCase{"TheJournalCannotBeWritten",
                          [](uint64_t writes) {
                              platform::sim::FileFaults faults;
                              faults.errorAtWrite = writes;
                              platform::sim::SetFileFaults(faults);
                          },
                          "Failed to write the installation journal"},
        SwitchFailureCase{"AFullDiskWhileExtracting",
                          [](uint64_t) {
                              platform::sim::FileFaults faults;
                              faults.fullAtWrite = 2;
                              platform::sim::SetFileFaults(faults);
                          },
                          "the flash file system is full"}),
    qxtest::CaseName());

// A journal that cannot be deleted leaves the installation undone: the old
// files are back, and the journal stays until a run can complete the undo.
TEST_F(ApplicationSwitchTest, AJournalThatStaysIsFollowedByTheNextRun) {
    InstallOld();
    StoreEntries(AppEntries(kNewFiles));
    Refuse(FileChange::Delete, u"JOURNAL.DAT");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(InstalledTree(device), oldTree);
    EXPECT_NE(UpgraderFilesLeft(device), std::vector<std::string>{});

    platform::sim::SetFileChangeHook(nullptr);
    RecoverInstallation();
    ExpectAllOld();
}

// A journal whose read fails (an I/O error) is no damaged journal: it stays
// with the old files it keeps aside, and no installation starts over it (its
// own switch would overwrite them). The run after it puts every old file back.
TEST_F(ApplicationSwitchTest, AJournalThatCannotBeReadStaysWithItsFiles) {
    InstallOld();
    StoreEntries(AppEntries(kNewFiles));
    // The power goes as the new z.txt moves in: the old one is aside.
    platform::sim::SetFileChangeHook(
        [](FileChange change, std::u16string_view, std::u16string_view target) {
            if (change == FileChange::Rename && target.ends_with(u"\\z.txt")) {
                platform::sim::CutFilePower();
                return platform::kErrorNotReady;
            }
            return platform::kErrorSuccess;
        });
    EXPECT_EQ(Run(), 0);
    platform::sim::SetFileChangeHook(nullptr);
    ASSERT_EQ(InstalledTree(device).count("z.txt"), 0u) << "the cut left z.txt aside";

    platform::sim::FileFaults faults;
    faults.errorAtRead = 1; // the journal's read, before the package's
    platform::sim::SetFileFaults(faults);
    controller.panels.clear();
    EXPECT_EQ(Run(), 0);
    platform::sim::SetFileFaults({});
    EXPECT_TRUE(log.Contains("The installation journal cannot be read; it stays with its files"));
    EXPECT_TRUE(log.Contains("Fail to Upgrade : an earlier installation could not be undone"));
    EXPECT_EQ(controller.panels, std::vector<Panel>{FailurePanel(MessageText::UpgradeFail)});

    RecoverInstallation();
    ExpectAllOld();
}

// A cut at any change of the file system during an installation over an
// earlier one, and a second cut at any change of the undo the next run
// starts with: once a run has started, every file is old or every file is
// new, nothing of the installer's is left, and the run after installs all.
TEST_F(ApplicationSwitchTest, ACutAtAnyChangeEndsAllOldOrAllNew) {
    const Tree newTree = NewTree();
    ASSERT_NE(newTree, oldTree);

    // Counts the changes and cuts the power at the one numbered `cutAt`.
    struct Counter {
        uint64_t changes = 0;
        uint64_t cutAt = 0;
    };
    auto install = [](Counter& counter) {
        platform::sim::SetFileChangeHook(
            [&counter](FileChange, std::u16string_view, std::u16string_view) {
                if (++counter.changes == counter.cutAt) {
                    platform::sim::CutFilePower();
                    return platform::kErrorNotReady;
                }
                return platform::kErrorSuccess;
            });
    };
    Counter uncut;
    StoreEntries(AppEntries(kNewFiles));
    install(uncut);
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(InstalledTree(device), newTree);
    const uint64_t changes = uncut.changes;
    ASSERT_GT(changes, kNewFiles.size());

    for (uint64_t cut = 1; cut <= changes; ++cut) {
        SCOPED_TRACE("cut at change " + std::to_string(cut));
        InstallOld();
        StoreEntries(AppEntries(kNewFiles));
        Counter first{0, cut};
        install(first);
        Run();
        // The power comes back; the next run starts by undoing what is left,
        // and is cut itself at each of the undo's changes in turn.
        platform::sim::SetFileFaults({});
        const std::vector<std::string> left = UpgraderFilesLeft(device);
        for (uint64_t second = 1;; ++second) {
            Counter again{0, second};
            install(again);
            RecoverInstallation();
            platform::sim::SetFileFaults({});
            if (again.changes < second) {
                break; // the undo ran to its end uncut
            }
        }
        platform::sim::SetFileChangeHook(nullptr);
        const Tree now = InstalledTree(device);
        EXPECT_TRUE(now == oldTree || now == newTree) << now.size() << " paths";
        EXPECT_EQ(UpgraderFilesLeft(device), std::vector<std::string>{});

        controller.panels.clear();
        ASSERT_EQ(Run(), 1);
        EXPECT_EQ(InstalledTree(device), newTree);
        EXPECT_FALSE(MarkerPresent());
    }
}

// What a cut leaves while the new files are extracted goes at the start of the
// next run, however deep the entry it belongs to lies.
TEST_F(ApplicationSwitchTest, TheNextRunRemovesWhatACutLeftAtAnyDepth) {
    std::string deep;
    for (int level = 0; level < 20; ++level) {
        deep += "d" + std::to_string(level) + "/";
    }
    InstallOld();
    StoreEntries({File("Application Data/a.txt", std::string(40000, 'a')),
                  File("Application Data/" + deep + "deep.bin", std::string(40000, 'd')),
                  File("Application Data/z.txt", std::string(40000, 'z'))});
    platform::sim::FileFaults cut;
    cut.powerCutAfter = 3;
    platform::sim::SetFileFaults(cut);
    Run();
    platform::sim::SetFileFaults({});
    EXPECT_NE(UpgraderFilesLeft(device), std::vector<std::string>{});

    RecoverInstallation();
    ExpectAllOld();
}

// The journal's form: read back as written, and refused when torn, damaged or
// naming a place outside the application's folder.
TEST(ApplicationJournalForm, ReadsBackAndRefusesWhatIsNotWhole) {
    const Journal journal{
        {u"\\NAND Flash\\DATA", u"\\NAND Flash\\DATA\\maps"},
        {{0, u"\\NAND Flash\\a.txt", true}, {7, u"\\NAND Flash\\DATA\\maps\\산돌.bin", false}}};
    const std::string bytes = FormatJournal(journal);
    ASSERT_EQ(ParseJournal(bytes), journal);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x01;
    const Journal outside{{}, {{1, u"\\SD Card\\x", false}}};
    const Journal upgraders{{}, {{1, std::u16string(kUpgraderFolder) + u"\\NK.NB0", true}}};
    const Case cases[] = {
        {"Empty", ""},
        {"Torn", bytes.substr(0, bytes.size() - 5)},
        {"WithoutItsEnd", bytes.substr(0, bytes.find("end\t"))},
        {"OneBitFlipped", flipped},
        {"OutsideTheBaseFolder", FormatJournal(outside)},
        {"TheUpgradersOwnFolder", FormatJournal(upgraders)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseJournal(c.bytes), std::nullopt);
    }
}

} // namespace

namespace {

// A file that is there keeps its name's spelling when it is replaced, and when
// a failure puts it back; a new one takes the package's.
TEST_F(ApplicationSwitchTest, AReplacedFileKeepsItsSpelling) {
    device.WriteFile("NAND Flash/Docs/readme.txt", "old");
    const auto names = [this] {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(device.Host("NAND Flash/Docs"))) {
            found.push_back(item.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    StoreEntries({File("Application Data/DOCS/README.TXT", "new"),
                  File("Application Data/DOCS/Added.txt", "added")});
    Refuse(FileChange::Rename, u"Added.txt");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(Installed("Docs/readme.txt"), "old");

    platform::sim::SetFileChangeHook(nullptr);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Added.txt", "readme.txt"}));
    EXPECT_EQ(Installed("Docs/readme.txt"), "new");
}

} // namespace
