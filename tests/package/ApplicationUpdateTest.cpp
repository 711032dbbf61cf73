// Installation of the application archive into a simulated device: what lands
// below "\NAND Flash", the marker file, progress, and every failure exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/ApplicationUpdate.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/FileFaults.h"
#include "tests/package/ApplicationTestSupport.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace {

using namespace qxtest::application;

// Successful installations: the files, the folders, the percentages.

struct SuccessCase {
    const char* name;
    // Order matters, because the expected percentages depend on which entry is installed first.
    std::vector<fwpack::ZipInput> entries;
    int32_t segmentEnd; // progressEnd left by the steps before
    std::vector<std::pair<std::string, std::string>> installed; // below "\NAND Flash"
    std::vector<std::string> folders;                           // below "\NAND Flash"
    std::vector<std::string> absent;                            // below the device root
    std::vector<int32_t> progress;
};

// GoogleTest finds this overload through the namespace of the type and prints the short name
// instead of a dump of the raw bytes, which would bury the message under the file contents of a
// case.
void PrintTo(const SuccessCase& c, std::ostream* out) {
    *out << c.name;
}

class ApplicationInstall : public ApplicationUpdateTest,
                           public ::testing::WithParamInterface<SuccessCase> {};

// Runs one archive through the step and checks files, folders, percentages, the progress segment,
// the marker and the elapsed device time together, so each case describes a complete result.
TEST_P(ApplicationInstall, InstallsTheApplicationEntries) {
    const SuccessCase& c = GetParam();
    StoreEntries(c.entries);
    controller.progressStart = 0;
    // The step begins where the one before ended. The checks after the run expect this value to
    // have become progressStart and progressEnd to be 100.
    controller.progressEnd = c.segmentEnd;
    // Read after the package is stored, so the difference taken at the end covers the run alone.
    const uint64_t ticksBefore = platform::GetTickCount();

    EXPECT_EQ(Run(), 1);

    for (const auto& [path, content] : c.installed) {
        SCOPED_TRACE(path);
        // Fatal on purpose: the content comparison below would say nothing useful about a file
        // that is not there.
        ASSERT_TRUE(IsInstalled(path));
        EXPECT_EQ(Installed(path), content);
    }
    for (const auto& folder : c.folders) {
        EXPECT_TRUE(fs::is_directory(device.Host("NAND Flash/" + folder))) << folder;
    }
    // These paths start at the device root, unlike those in installed and folders, so a case can
    // also name a file that would land beside "NAND Flash".
    for (const auto& path : c.absent) {
        EXPECT_FALSE(fs::exists(device.Host(path))) << path;
    }
    EXPECT_EQ(controller.progress, c.progress);
    EXPECT_EQ(controller.progressStart, c.segmentEnd);
    EXPECT_EQ(controller.progressEnd, 100);
    EXPECT_TRUE(controller.panels.empty());
    // Checked for every case, the one without entries included. The folder holds the marker during
    // the run and remains when the marker is removed after success.
    EXPECT_TRUE(fs::is_directory(device.Host("NAND Flash/QX40")));
    EXPECT_FALSE(MarkerPresent());
    // 50 ms of device time before each entry, installed or skipped.
    EXPECT_EQ(platform::GetTickCount() - ticksBefore, 50 * c.entries.size());
}

// Percentages follow installed bytes over the bytes of all entries. In TwoEntryExample 100 of 400
// bytes give 25, and the skipped README.txt still counts in the total, so 100 is not reached.
// CombinedUpgradeSegment starts at 80: 80 + 20 x 250 / 1000 = 85, then 100. A folder adds no
// bytes, hence the leading 0 in DirectoryEntryCreatesFolder. When all entries are empty the total
// is 0 and each one reports the end of the segment. The prefix must match exactly, case and slash
// included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationInstall,
    ::testing::Values(
        SuccessCase{"TwoEntryExample",
                    {File("Application Data/BIN/app.exe", Filler(100, 'e')),
                     File("README.txt", Filler(300, 'r'))},
                    0,
                    {{"BIN/app.exe", Filler(100, 'e')}},
                    {},
                    {"NAND Flash/README.txt", "README.txt"},
                    {25}},
        SuccessCase{"CombinedUpgradeSegment",
                    {File("Application Data/a.bin", Filler(250, 'a')),
                     File("Application Data/b.bin", Filler(750, 'b'))},
                    80,
                    {{"a.bin", Filler(250, 'a')}, {"b.bin", Filler(750, 'b')}},
                    {},
                    {},
                    {85, 100}},
        SuccessCase{"LowerCasePrefixSkipped",
                    {File("application data/low.txt", Filler(100, 'l')),
                     File("Application Data/ok.txt", Filler(100, 'o'))},
                    0,
                    {{"ok.txt", Filler(100, 'o')}},
                    {},
                    {"NAND Flash/low.txt", "NAND Flash/application data"},
                    {50}},
        SuccessCase{"OtherPrefixSpellingsSkipped",
                    {File("APPLICATION DATA/x1", "1"), File("Application Data\\x2", "2"),
                     File("Application Datax/x3", "3"), File("Data/Application Data/x4", "4"),
                     File("Application Data/ok.txt", "o")},
                    0,
                    {{"ok.txt", "o"}},
                    {},
                    {"NAND Flash/x1", "NAND Flash/x2", "NAND Flash/x3", "NAND Flash/x4",
                     "NAND Flash/Data", "NAND Flash/Application Datax"},
                    {20}},
        SuccessCase{"NestedFoldersCreated",
                    {File("Application Data/a/b/c.txt", "deep")},
                    0,
                    {{"a/b/c.txt", "deep"}},
                    {"a", "a/b"},
                    {},
                    {100}},
        SuccessCase{"DirectoryEntryCreatesFolder",
                    {Folder("Application Data/sub/"), File("Application Data/sub/f.txt", "f")},
                    0,
                    {{"sub/f.txt", "f"}},
                    {"sub"},
                    {},
                    {0, 100}},
        SuccessCase{"EveryEntryEmpty",
                    {File("Application Data/empty.txt", ""), Folder("Application Data/d/")},
                    0,
                    {{"empty.txt", ""}},
                    {"d"},
                    {},
                    {100, 100}},
        SuccessCase{"ArchiveWithoutEntries", {}, 0, {}, {}, {}, {}}),
    qxtest::CaseName());

// Folder entries in every form zip writers store them: the archive's own folder
// ("Application Data/", which every writer that adds folders stores) and a
// folder written with either separator or a "." segment, with and without the
// folder attribute. Each is a folder (or the base folder), never a file.

struct FolderEntryCase {
    const char* name;
    std::string entry;
    std::string folder; // below "\NAND Flash"; empty: the base folder itself
};

void PrintTo(const FolderEntryCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderEntry : public ApplicationUpdateTest,
                    public ::testing::WithParamInterface<FolderEntryCase> {};

TEST_P(FolderEntry, IsAFolderBesideTheFiles) {
    const FolderEntryCase& c = GetParam();
    for (const bool attribute : {true, false}) {
        SCOPED_TRACE(attribute ? "with the folder attribute" : "without the folder attribute");
        fwpack::ZipInput folder = Folder(c.entry);
        folder.externalAttributes =
            attribute ? platform::kFileAttributeDirectory : platform::kFileAttributeArchive;
        StoreEntries({folder, File("Application Data/app.txt", "app")});
        controller.panels.clear();

        EXPECT_EQ(Run(), 1);
        EXPECT_TRUE(controller.panels.empty());
        EXPECT_EQ(Installed("app.txt"), "app");
        EXPECT_TRUE(fs::is_directory(device.Host("NAND Flash/" + c.folder)));
        EXPECT_FALSE(MarkerPresent());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderEntry,
    ::testing::Values(FolderEntryCase{"ThePrefixItself", "Application Data/", ""},
                      FolderEntryCase{"PrefixAndSeparators", "Application Data//\\", ""},
                      FolderEntryCase{"PrefixAndDot", "Application Data/.", ""},
                      FolderEntryCase{"PrefixAndDotFolder", "Application Data/./", ""},
                      FolderEntryCase{"Slash", "Application Data/a/", "a"},
                      FolderEntryCase{"Backslash", "Application Data/a\\", "a"},
                      FolderEntryCase{"DotSegment", "Application Data/a/./", "a"},
                      FolderEntryCase{"LastSegmentDot", "Application Data/a/b/.", "a/b"},
                      FolderEntryCase{"DoubleSeparators", "Application Data/a//b//", "a/b"}),
    qxtest::CaseName());

TEST_F(ApplicationUpdateTest, LogsTheEntryCountAndEachInstalledPath) {
    StoreEntries({File("Application Data/BIN/app.exe", "x"), File("README.txt", "y")});
    ASSERT_EQ(Run(), 1);
    const std::vector<std::string> lines = log.Lines();
    // Searches for an entire line equal to the text, so a longer line that merely contains it does
    // not count. The logged path is the one below "\NAND Flash", without the archive prefix.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "numentries = 2, 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Deflate = BIN/app.exe"), lines.end());
    // The skipped entry counts in numentries but must not be logged as installed.
    EXPECT_FALSE(log.Contains("Deflate = README.txt"));
}

TEST_F(ApplicationUpdateTest, PercentagesOfAFortyMegabyteArchiveRiseEvenly) {
    // 100 x 40 MiB does not fit 32 bits: the percentage must not wrap.
    constexpr size_t kPart = 4 << 20;
    std::vector<fwpack::ZipInput> entries;
    // Ten equal parts make each one worth 10 percent. After the fifth part 100 x 20,971,520 =
    // 2,097,152,000 still fits a signed 32-bit value; after the sixth 100 x 25,165,824 =
    // 2,516,582,400 does not, so a wrapped product would break the series from 60 on.
    for (int i = 0; i < 10; ++i) {
        fwpack::ZipInput part;
        part.name = "Application Data/big/part" + std::to_string(i) + ".bin";
        // The content is irrelevant here, only the sizes count, so zeros will do.
        part.data.assign(kPart, 0);
        entries.push_back(std::move(part));
    }
    StoreEntries(entries);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(controller.progress, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    // The last file is checked at its full 4,194,304 bytes, because correct percentages alone do
    // not prove that the data arrived.
    EXPECT_EQ(fs::file_size(device.Host("NAND Flash/big/part9.bin")), kPart);
}

TEST_F(ApplicationUpdateTest, UsesTheSdmmcCardWhenTheSdCardHasNoPackage) {
    // The null edit is passed only to reach the folder argument. No package is placed on "SD
    // Card", so the step has to go on to the second folder.
    StorePackage(fwpack::BuildZip({File("Application Data/alt.txt", "alt")}), nullptr,
                 "SDMMC Card");
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("alt.txt"), "alt");
}

TEST_F(ApplicationUpdateTest, PrefersTheSdCardPackage) {
    StorePackage(fwpack::BuildZip({File("Application Data/which.txt", "sdmmc")}), nullptr,
                 "SDMMC Card");
    // Stored last on purpose: each StorePackage call overwrites the controller's header, and it
    // must describe the package that is expected to be used. In the other order the header would
    // belong to the SDMMC archive.
    StorePackage(fwpack::BuildZip({File("Application Data/which.txt", "sd")}));
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("which.txt"), "sd");
}

TEST_F(ApplicationUpdateTest, ArchiveStoredWithoutItsFirstTwoBytesStillOpens) {
    std::vector<uint8_t> archive = fwpack::BuildZip({File("Application Data/pk.txt", "pk")});
    // A ZIP archive that has entries begins with the letters "PK" of its first local header. Only
    // these two bytes are cleared; ArchiveDoesNotOpen, where every byte is overwritten, is the
    // counterpart that has to fail.
    archive[0] = 0;
    archive[1] = 0;
    StorePackage(archive);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("pk.txt"), "pk");
}

// Files already on the device at an entry's path.

struct ExistingCase {
    const char* name;
    // Name inside the archive, prefix included; target is the same file as seen on the device. The
    // two have to be kept in step by hand.
    std::string entry;
    std::string target; // below "\NAND Flash"
    // When false, no old file is written and readOnly has no effect.
    bool present;
    bool readOnly;
    // Compared for equality, so false demands that the log line is absent and not merely that it
    // is not required.
    bool deleteFailureLogged;
};

void PrintTo(const ExistingCase& c, std::ostream* out) {
    *out << c.name;
}

class ExistingTarget : public ApplicationUpdateTest,
                       public ::testing::WithParamInterface<ExistingCase> {};

// Old and new text are both eight characters long, so only the comparison of content, not the file
// size, can tell whether the replacement took place.
TEST_P(ExistingTarget, IsReplacedByTheNewCopy) {
    const ExistingCase& c = GetParam();
    if (c.present) {
        device.WriteFile("NAND Flash/" + c.target, "old copy");
        if (c.readOnly) {
            // Applied after the old copy is written, since the write itself needs a writable file.
            MakeReadOnly(device.Host("NAND Flash/" + c.target));
        }
    }
    StoreEntries({File(c.entry, "new copy")});

    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed(c.target), "new copy");
    EXPECT_EQ(log.Contains("Failed delete File "), c.deleteFailureLogged);
    EXPECT_TRUE(controller.panels.empty());
}

// Covers the font and an ordinary application file, each as a read-only and as a writable old
// copy, plus a font that is not there yet. None of them may log a failed deletion.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingTarget,
    ::testing::Values(ExistingCase{"ReadOnlyFont", kFontEntry, kFontFile, true, true, false},
                      ExistingCase{"WritableFont", kFontEntry, kFontFile, true, false, false},
                      // The font is replaced in one step: nothing to delete first.
                      ExistingCase{"MissingFont", kFontEntry, kFontFile, false, false, false},
                      ExistingCase{"ReadOnlyApplicationFile", "Application Data/BIN/app.exe",
                                   "BIN/app.exe", true, true, false},
                      ExistingCase{"WritableApplicationFile", "Application Data/BIN/app.exe",
                                   "BIN/app.exe", true, false, false}),
    qxtest::CaseName());

TEST_F(ApplicationUpdateTest, RetryAfterAPartialFailureInstallsEveryEntryAgain) {
    // Entries that install as read-only files must not block the retry.
    fwpack::ZipInput first = File("Application Data/first.txt", "1");
    // The attribute travels in the archive entry and is expected on the installed file, which is
    // what makes the second run meet a read-only first.txt.
    first.externalAttributes = platform::kFileAttributeArchive | platform::kFileAttributeReadOnly;
    fwpack::ZipInput third = File("Application Data/third.txt", "3");
    third.externalAttributes = first.externalAttributes;
    StoreEntries({first, File("Application Data/second.txt", "2"), third});
    // An empty folder takes the place of second.txt. The first run gets first.txt installed and
    // then fails, before third.txt is reached.
    fs::create_directories(device.Host("NAND Flash/second.txt"));

    ASSERT_EQ(Run(), 0);
    // Confirms the situation the retry is about. Were first.txt writable at this point, the second
    // run would succeed without showing anything about read-only files.
    ASSERT_EQ(platform::GetFileAttributes(u"\\NAND Flash\\first.txt") &
                  platform::kFileAttributeReadOnly,
              platform::kFileAttributeReadOnly);
    EXPECT_FALSE(IsInstalled("third.txt"));

    // Clears the obstacle. fs::remove deletes a folder only while it is empty, so this also relies
    // on the failed run having put nothing inside.
    fs::remove(device.Host("NAND Flash/second.txt"));
    // Panels of the failed run would otherwise make the check for an empty list after the retry
    // fail.
    controller.panels.clear();
    // The step takes its start from progressEnd, so 0 gives the retry the complete range from 0 to
    // 100.
    controller.progressEnd = 0;
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Installed("first.txt"), "1");
    EXPECT_EQ(Installed("second.txt"), "2");
    EXPECT_EQ(Installed("third.txt"), "3");
    EXPECT_TRUE(controller.panels.empty());
    EXPECT_FALSE(MarkerPresent());
}

// Hostile entry names: installed inside "\NAND Flash" or refused, never outside.

struct HostileCase {
    const char* name;
    std::string entry;
    std::string inside; // where it lands below "\NAND Flash"; empty: nowhere
    int32_t result = 1; // 0: the installation is refused
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileEntryName : public ApplicationUpdateTest,
                         public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileEntryName, StaysInsideTheInstallFolder) {
    const HostileCase& c = GetParam();
    StoreEntries({File(c.entry, "hostile")});
    const std::set<std::string> before = PathsOutsideInstallFolder(device);

    EXPECT_EQ(Run(), c.result);

    std::set<std::string> after = PathsOutsideInstallFolder(device);
    EXPECT_EQ(after, before);
    if (!c.inside.empty()) {
        EXPECT_EQ(Installed(c.inside), "hostile");
    } else {
        EXPECT_TRUE(controller.progress.empty());
    }
    const std::string leaf = fs::path(c.entry).filename().string();
    EXPECT_FALSE(fs::exists(device.Root().parent_path() / leaf));
    EXPECT_FALSE(fs::exists(device.Root() / leaf));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileEntryName,
    ::testing::Values(
        HostileCase{"DoubleSlash", "Application Data//abs-escape.txt", "abs-escape.txt"},
        HostileCase{"DoubleSlashIntoSdCard", "Application Data//SD Card/abs-escape.txt",
                    "SD Card/abs-escape.txt"},
        HostileCase{"Backslash", "Application Data/\\bs-escape.txt", "bs-escape.txt"},
        // A ':' would name a drive: refused.
        HostileCase{"DrivePrefix", "Application Data/C:\\drive-escape.txt", "", 0},
        HostileCase{"DrivePrefixIntoSdCard", "Application Data/C:/SD Card/drive-escape.txt", "", 0},
        HostileCase{"ParentAfterPrefix", "Application Data/../up-escape.txt", ""},
        HostileCase{"ParentsDeeper", "Application Data/sub/../../up-escape.txt", ""},
        HostileCase{"ParentsWithBackslashes", "Application Data/..\\..\\win-escape.txt", ""},
        HostileCase{"ManyParents", "Application Data/../../../../../../tmp/far-escape.txt", ""},
        HostileCase{"ParentBeforePrefix", "../Application Data/dotdot-escape.txt",
                    "dotdot-escape.txt"},
        HostileCase{"LeadingSlashBeforePrefix", "/Application Data/lead-escape.txt",
                    "lead-escape.txt"}),
    qxtest::CaseName());

// Failures: the message, the log line, the marker kept, what stays installed.

// The three entries of a failing installation, by file name.
const std::vector<std::string> kAllEntries = {"first.txt", "second.txt", "third.txt"};

std::string EntryContent(const std::string& name) {
    const auto at = std::find(kAllEntries.begin(), kAllEntries.end(), name);
    return Filler(1000, static_cast<char>('1' + (at - kAllEntries.begin())));
}

// What a case may alter before the package is written. The test applies the parts in a fixed
// order: entries are built into an archive, damageArchive works on those bytes, and editHeader
// comes last, when the file size is known.
struct FailureSetup {
    qxtest::TestDevice& device;
    std::vector<fwpack::ZipInput> entries;
    // False leaves the device without any package, and the other settings then have no effect.
    bool storePackage = true;
    HeaderEdit editHeader;
    // Must keep the length of the archive if the failure is to come from its content and not from
    // the size check.
    std::function<void(std::vector<uint8_t>& archive)> damageArchive;
};

struct FailureCase {
    const char* name;
    // Called after the three standard entries are in place, so it can change one of them, such as
    // entries[1] for second.txt, or prepare the device.
    std::function<void(FailureSetup&)> arrange;
    MessageText text;
    const char* logLine;                // null: none of its own
    std::vector<std::string> installed; // complete, below "\NAND Flash"
    // Also checked with ".qxnew" appended, so a temporary copy left behind fails the case too.
    std::vector<std::string> missing;   // never created
    // False only omits the check for the marker; it does not demand that the marker is absent.
    bool markerKept = true;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ApplicationFailure : public ApplicationUpdateTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ApplicationFailure, ShowsItsMessageAndKeepsTheMarker) {
    const FailureCase& c = GetParam();
    FailureSetup setup{device, {}, true, nullptr, nullptr};
    for (const std::string& name : kAllEntries) {
        setup.entries.push_back(File("Application Data/" + name, EntryContent(name)));
    }
    c.arrange(setup);
    if (setup.storePackage) {
        std::vector<uint8_t> archive = fwpack::BuildZip(setup.entries);
        if (setup.damageArchive) {
            setup.damageArchive(archive);
        }
        StorePackage(archive, setup.editHeader);
    }

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(controller.panels, std::vector<Panel>{FailurePanel(c.text)});
    if (c.logLine != nullptr) {
        EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
    }
    // Every failure with an archive open ends its lines so.
    if (c.text == MessageText::UpgradeFail && c.logLine != nullptr) {
        EXPECT_TRUE(log.Contains("Fail to Upgrade"));
    }
    if (c.markerKept) {
        EXPECT_TRUE(MarkerPresent());
    }
    for (const std::string& name : c.installed) {
        EXPECT_EQ(Installed(name), EntryContent(name)) << name;
    }
    // Nothing is installed unless every entry was, and no temporary file stays.
    for (const std::string& name : c.missing) {
        EXPECT_FALSE(fs::exists(device.Host("NAND Flash/" + name))) << name;
        EXPECT_FALSE(fs::exists(device.Host("NAND Flash/" + name + ".qxnew"))) << name;
    }
    for (int32_t percent : controller.progress) {
        EXPECT_LT(percent, 100);
    }
}

// Overwrites the stored data of one entry and nothing else. Length, headers and the other entries
// stay intact, so the archive opens and the fault appears only when this entry is unpacked.
void DamageEntryData(std::vector<uint8_t>& archive, const std::string& name) {
    const auto span = fwpack::FindEntryData(archive, name);
    // A fatal check leaves just this helper, not the test that called it, but it still marks the
    // test as failed.
    ASSERT_TRUE(span.has_value());
    // 0xFF starts a deflate block of the reserved type.
    std::fill_n(archive.begin() + static_cast<std::ptrdiff_t>(span->offset), span->size, 0xFF);
}

// Damages the record in front of an entry's data while the central directory, from which the
// archive is listed, stays intact.
void DamageLocalHeader(std::vector<uint8_t>& archive, const std::string& name) {
    const auto span = fwpack::FindEntryData(archive, name);
    ASSERT_TRUE(span.has_value());
    static constexpr uint8_t kLocalSignature[] = {'P', 'K', 3, 4};
    const auto end = archive.begin() + static_cast<std::ptrdiff_t>(span->offset);
    // Searches for the last signature before the data, because the headers of earlier entries come
    // first: for second.txt, a search from the front would stop at the header of first.txt. When
    // nothing is found, std::find_end returns the end of the range, which the check below catches.
    const auto header =
        std::find_end(archive.begin(), end, std::begin(kLocalSignature), std::end(kLocalSignature));
    ASSERT_NE(header, end);
    header[8] = 99; // compression method: neither stored nor deflate
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationFailure,
    ::testing::Values(
        FailureCase{"PackageMissing",
                    [](FailureSetup& s) { s.storePackage = false; },
                    MessageText::UpgradeFileNotExist,
                    "Upgrade File is not exist",
                    {},
                    kAllEntries},
        FailureCase{"SizeHighWordSet",
                    [](FailureSetup& s) {
                        s.editHeader = [](PackageHeader& h, uint64_t) {
                            h.SetAppArchive(h.AppArchiveOffset(),
                                            h.AppArchiveSize() | (uint64_t{1} << 32));
                        };
                    },
                    MessageText::UpgradeFileNotExist,
                    "Invalid Data file Size",
                    {},
                    kAllEntries},
        FailureCase{"OffsetPastEndOfFile",
                    [](FailureSetup& s) {
                        s.editHeader = [](PackageHeader& h, uint64_t fileSize) {
                            h.SetAppArchive(fileSize + 16, h.AppArchiveSize());
                        };
                    },
                    MessageText::UpgradeFileNotExist,
                    "Invalid Data file Size",
                    {},
                    kAllEntries},
        FailureCase{"SizeBeyondEndOfFile",
                    [](FailureSetup& s) {
                        s.editHeader = [](PackageHeader& h, uint64_t) {
                            h.SetAppArchive(h.AppArchiveOffset(), h.AppArchiveSize() + 1);
                        };
                    },
                    MessageText::UpgradeFileNotExist,
                    "Invalid Data file Size",
                    {},
                    kAllEntries},
        FailureCase{"HugeSizeClaimed",
                    [](FailureSetup& s) {
                        s.editHeader = [](PackageHeader& h, uint64_t) {
                            h.SetAppArchive(h.AppArchiveOffset(), 0xFFFFFFF0u);
                        };
                    },
                    MessageText::UpgradeFileNotExist,
                    "Invalid Data file Size",
                    {},
                    kAllEntries},
        FailureCase{"ArchiveDoesNotOpen",
                    [](FailureSetup& s) {
                        s.damageArchive = [](std::vector<uint8_t>& a) {
                            std::fill(a.begin(), a.end(), 'x');
                        };
                    },
                    MessageText::UpgradeFileNotExist,
                    "Application archive does not open",
                    {},
                    kAllEntries},
        FailureCase{"MarkerCannotBeCreated",
                    [](FailureSetup& s) { fs::create_directories(s.device.Host(kMarker)); },
                    MessageText::UpgradeFail,
                    nullptr,
                    {},
                    kAllEntries,
                    false},
        FailureCase{"FolderInTheWayOfAnEntry",
                    [](FailureSetup& s) {
                        fs::create_directories(s.device.Host("NAND Flash/second.txt/inner"));
                        MakeReadOnly(s.device.Host("NAND Flash/second.txt"));
                    },
                    MessageText::UpgradeFail,
                    "A folder stands where a file goes : \\NAND Flash\\second.txt",
                    {},
                    {"first.txt", "third.txt"}},
        FailureCase{"EntryWithWrongCrc",
                    [](FailureSetup& s) { s.entries[1].crcOverride = 0x12345678; },
                    MessageText::UpgradeFail,
                    "Failed to extract Application Data/second.txt : status 0x5000000",
                    {},
                    {"first.txt", "third.txt"}},
        FailureCase{"EntryWithDamagedData",
                    [](FailureSetup& s) {
                        s.damageArchive = [](std::vector<uint8_t>& a) {
                            DamageEntryData(a, "Application Data/second.txt");
                        };
                    },
                    MessageText::UpgradeFail,
                    "Failed to extract Application Data/second.txt : status 0x5000000",
                    {},
                    {"first.txt", "third.txt"}},
        FailureCase{"FullFileSystem",
                    [](FailureSetup&) {
                        platform::sim::FileFaults faults;
                        faults.fullAtWrite = 1;
                        platform::sim::SetFileFaults(faults);
                    },
                    MessageText::UpgradeFail,
                    "Failed to extract Application Data/first.txt : the flash file system is full",
                    {},
                    kAllEntries},
        // A record that cannot be read is found before anything is installed.
        FailureCase{"EntryWithDamagedLocalHeader",
                    [](FailureSetup& s) {
                        s.damageArchive = [](std::vector<uint8_t>& a) {
                            DamageLocalHeader(a, "Application Data/second.txt");
                        };
                    },
                    MessageText::UpgradeFail,
                    "Damaged archive entry 1",
                    {},
                    kAllEntries}),
    qxtest::CaseName());

TEST_F(ApplicationUpdateTest, MarkerOfAFailedRunHoldsItsLocalStartTime) {
    // The time is read on both sides of the run, because the minute or second may change in
    // between. The marker has to match one of the two.
    const std::string before = FormatMarkerLine(platform::GetLocalTime());
    ASSERT_EQ(Run(), 0); // no package
    const std::string after = FormatMarkerLine(platform::GetLocalTime());
    const std::string marker = device.ReadFile(kMarker);
    EXPECT_TRUE(marker == before || marker == after) << marker;
}

} // namespace

namespace {

// All or nothing, file by file: an installation over an earlier one, cut after
// every file write in turn or stopped by a full file system, leaves every file
// with its old or its new content (never a partial or a missing one, the font
// neither), and the next run installs everything and removes what the cut left.
TEST_F(ApplicationUpdateTest, ACutOrAFullDiskLeavesEveryFileOldOrNew) {
    // Target path and the text its content is made from. The files lie in different folders, one
    // of them nested, and include the font.
    const std::vector<std::pair<std::string, std::string>> files = {
        {kFontFile, "font"}, {"BIN/app.exe", "app"}, {"DATA/maps/tile.bin", "tile"}};
    // For example, 40000 times 'f' followed by "old". The version is at the very end, so a
    // truncated file equals neither version, and since "old" and "new" have the same length, the
    // size gives no hint.
    auto content = [](const std::string& base, const std::string& version) {
        return std::string(40000, base[0]) + version; // a few writes each
    };
    // Replaces the package on the card and the header in the controller; nothing is installed
    // until the next Run.
    auto store = [&](const std::string& version) {
        std::vector<fwpack::ZipInput> entries;
        for (const auto& [path, base] : files) {
            entries.push_back(File("Application Data/" + path, content(base, version)));
        }
        StoreEntries(entries);
    };
    auto noTemporaries = [&] {
        for (const auto& item : fs::recursive_directory_iterator(device.Host("NAND Flash"))) {
            EXPECT_FALSE(item.path().string().ends_with(".qxnew")) << item.path();
        }
    };
    store("old");
    ASSERT_EQ(Run(), 1);
    // A trial run from old to new without faults supplies the number of writes, which sets the
    // range of cuts below. The check inside is EXPECT_EQ because a fatal one returns void and
    // would not compile in a lambda that returns a number.
    const uint64_t writes = [&] {
        store("new");
        platform::sim::SetFileFaults({});
        EXPECT_EQ(Run(), 1);
        return platform::sim::FileWritesTaken();
    }();
    // With one write per file or fewer, no cut could fall inside a file and the loop would prove
    // nothing about partial content.
    ASSERT_GT(writes, files.size());

    struct Stop {
        std::string name;
        platform::sim::FileFaults faults;
    };
    std::vector<Stop> stops;
    // One stop for each write of the trial run, starting with a cut after 0 writes, so that every
    // boundary between two writes is tried.
    for (uint64_t n = 0; n < writes; ++n) {
        platform::sim::FileFaults cut;
        cut.powerCutAfter = n;
        stops.push_back({"CutAfter" + std::to_string(n), cut});
    }
    platform::sim::FileFaults full;
    // Integer division, so 9 writes would give 4. The middle is chosen so that some of the new
    // content has already been written when the space runs out.
    full.fullAtWrite = writes / 2;
    stops.push_back({"FullInTheMiddle", full});
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        // Each stop starts from a complete old installation, because the pass before ended with
        // the new one.
        store("old");
        platform::sim::SetFileFaults({});
        ASSERT_EQ(Run(), 1);
        store("new");
        controller.panels.clear();
        // Set when the new package is already on the card, so the fault is meant for the
        // installation alone.
        platform::sim::SetFileFaults(stop.faults);
        // The result is not checked, as the stops hit different stages of the run. What counts is
        // the content found afterwards.
        Run();
        // Faults are lifted before the files are read and before the recovery run, which has to
        // work on a sound file system.
        platform::sim::SetFileFaults({});
        for (const auto& [path, base] : files) {
            const std::string now = Installed(path);
            EXPECT_TRUE(now == content(base, "old") || now == content(base, "new"))
                << path << " holds " << now.size() << " bytes";
        }
        // With a full file system the program keeps running and can clean up by itself, so more is
        // demanded than after a cut: all files old and no temporary file left. After a cut, the
        // temporaries may stay until the next run.
        if (stop.faults.fullAtWrite) {
            for (const auto& [path, base] : files) {
                EXPECT_EQ(Installed(path), content(base, "old")) << path;
            }
            noTemporaries();
        }
        controller.panels.clear();
        // The recovery run uses the same new package, without any preparation, just as a user
        // would start it again.
        ASSERT_EQ(Run(), 1);
        for (const auto& [path, base] : files) {
            EXPECT_EQ(Installed(path), content(base, "new")) << path;
        }
        noTemporaries();
    }
}

} // namespace
