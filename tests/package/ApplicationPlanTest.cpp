// The installation plan: what an application archive's entry names make the
// device install, and every name the device cannot install refused with the
// entry and the reason, before anything is written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flash/UpgraderFiles.h"
#include "package/ApplicationPlan.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "tests/support/TestNames.h"

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

ApplicationEntry Entry(const std::string& name, uint64_t size = 0, uint32_t attributes = 0) {
    return {Utf8ToUtf16(name), attributes, size};
}

ApplicationEntry App(const std::string& relative, uint64_t size = 0, uint32_t attributes = 0) {
    return Entry("Application Data/" + relative, size, attributes);
}

// What one entry becomes, written with '/' for the test's reading.
struct Use {
    EntryUse use;
    std::string path;
    bool operator==(const Use&) const = default;
};

std::vector<Use> UsesOf(const ApplicationPlan& plan) {
    std::vector<Use> uses;
    for (const PlannedEntry& entry : plan.entries) {
        std::string path = Utf16ToUtf8(entry.path);
        for (char& c : path) {
            c = c == '\\' ? '/' : c;
        }
        uses.push_back({entry.use, path});
    }
    return uses;
}

std::vector<std::string> FoldersOf(const ApplicationPlan& plan) {
    std::vector<std::string> folders;
    for (const std::u16string& folder : plan.folders) {
        std::string path = Utf16ToUtf8(folder);
        for (char& c : path) {
            c = c == '\\' ? '/' : c;
        }
        folders.push_back(path);
    }
    return folders;
}

void PrintTo(const Use& use, std::ostream* out) {
    *out << static_cast<int>(use.use) << ":" << use.path;
}

// The upgrader's folder as an entry path below the base folder ("QXUPGRADER").
std::string UpgraderFolderBelowBase() {
    const std::string folder = Utf16ToUtf8(kUpgraderFolder);
    return folder.substr(folder.find('\\', 1) + 1);
}

// A name of `units` ASCII letters.
std::string Letters(size_t units) {
    return std::string(units, 'n');
}

// Sound archives: each entry's use and path, and the folders needed.

struct SoundCase {
    const char* name;
    std::vector<ApplicationEntry> entries;
    std::vector<Use> uses;
    std::vector<std::string> folders;
};

class SoundPlan : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundPlan, InstallsEachEntryAtItsPath) {
    const SoundCase& c = GetParam();
    const ApplicationPlan plan = PlanApplication(c.entries);
    ASSERT_TRUE(plan.Sound()) << Utf16ToUtf8(plan.problem->reason);
    EXPECT_EQ(UsesOf(plan), c.uses);
    EXPECT_EQ(FoldersOf(plan), c.folders);
}

// The longest name the device reads whole: 259 bytes with "Application Data/".
const std::string kLongestName = Letters(259 - 17);

// `count` Korean syllables, three bytes each in UTF-8.
std::string Korean(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += "가";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundPlan,
    ::testing::Values(
        SoundCase{"FilesFoldersAndOthers",
                  {App("BIN/app.exe", 5), Entry("README.txt", 3), App("DATA/", 0, 0x10),
                   App("DATA/maps/tile.bin", 9)},
                  {{EntryUse::File, "BIN/app.exe"},
                   {EntryUse::Outside, ""},
                   {EntryUse::Folder, "DATA"},
                   {EntryUse::File, "DATA/maps/tile.bin"}},
                  {"BIN", "DATA", "DATA/maps"}},
        SoundCase{"OtherPrefixSpellingsAreOutside",
                  {Entry("application data/a"), Entry("Application Data\\b"),
                   Entry("Data/Application Data/c"), Entry("/Application Data/d")},
                  {{EntryUse::Outside, ""},
                   {EntryUse::Outside, ""},
                   {EntryUse::Outside, ""},
                   {EntryUse::Outside, ""}},
                  {}},
        SoundCase{"FolderEntryForms",
                  {App(""), App("./"), App("."), App("//"), App("a/"), App("b\\"), App("c/./"),
                   App("d/e/.")},
                  {{EntryUse::BaseFolder, ""},
                   {EntryUse::BaseFolder, ""},
                   {EntryUse::BaseFolder, ""},
                   {EntryUse::BaseFolder, ""},
                   {EntryUse::Folder, "a"},
                   {EntryUse::Folder, "b"},
                   {EntryUse::Folder, "c"},
                   {EntryUse::Folder, "d/e"}},
                  {"a", "b", "c", "d", "d/e"}},
        SoundCase{"EmptyAndDotSegmentsLeftOut",
                  {App("//lead.txt"), App("a//b/./c.txt"), App("\\win\\x.txt")},
                  {{EntryUse::File, "lead.txt"},
                   {EntryUse::File, "a/b/c.txt"},
                   {EntryUse::File, "win/x.txt"}},
                  {"a", "a/b", "win"}},
        SoundCase{"ParentSegmentsAreSkipped",
                  {App("../up.txt"), App("a/../../up.txt"), App("a\\..\\b"), App("ok.txt")},
                  {{EntryUse::LeavesBase, ""},
                   {EntryUse::LeavesBase, ""},
                   {EntryUse::LeavesBase, ""},
                   {EntryUse::File, "ok.txt"}},
                  {}},
        // One folder however its name is spelled; the first spelling is made.
        SoundCase{"OneFolderInTwoCases",
                  {App("Maps/"), App("MAPS/a.bin"), App("maps/b/c.bin")},
                  {{EntryUse::Folder, "Maps"},
                   {EntryUse::File, "MAPS/a.bin"},
                   {EntryUse::File, "maps/b/c.bin"}},
                  {"Maps", "Maps/b"}},
        // The names of the upgrader's own files mean nothing below the base folder.
        SoundCase{"StagingNamesAreApplicationFiles",
                  {App("NK.NB0", 1), App("BLOCK0.NB0", 1), App("QX40/textres_kor.txt", 1)},
                  {{EntryUse::File, "NK.NB0"},
                   {EntryUse::File, "BLOCK0.NB0"},
                   {EntryUse::File, "QX40/textres_kor.txt"}},
                  {}},
        SoundCase{"LongestNameTheDeviceReads",
                  {App(kLongestName, 1)},
                  {{EntryUse::File, kLongestName}},
                  {}},
        SoundCase{"LongestKoreanName",
                  {App(Korean(80) + "nn", 1)},
                  {{EntryUse::File, Korean(80) + "nn"}},
                  {}},
        SoundCase{"Korean",
                  {App("FONT/산돌고딕M.ttf", 1)},
                  {{EntryUse::File, "FONT/산돌고딕M.ttf"}},
                  {"FONT"}},
        SoundCase{"NoEntries", {}, {}, {}}),
    qxtest::CaseName());

// Refused archives: the first entry the device cannot install, and why.

struct RefusedCase {
    const char* name;
    std::vector<ApplicationEntry> entries;
    size_t entry; // the one refused
    PlanProblemKind kind;
};

class RefusedPlan : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPlan, NamesTheEntryAndTheReason) {
    const RefusedCase& c = GetParam();
    const ApplicationPlan plan = PlanApplication(c.entries);
    ASSERT_FALSE(plan.Sound());
    EXPECT_EQ(plan.problem->entry, c.entry);
    EXPECT_EQ(plan.problem->kind, c.kind) << Utf16ToUtf8(plan.problem->reason);
    EXPECT_FALSE(plan.problem->reason.empty());
    EXPECT_TRUE(plan.entries.empty());
    EXPECT_TRUE(plan.folders.empty());
}

const std::string kUpgrader = UpgraderFolderBelowBase();

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPlan,
    ::testing::Values(
        RefusedCase{"NameOneLongerThanTheDeviceReads",
                    {App(kLongestName + "n", 1)},
                    0,
                    PlanProblemKind::NameTooLong},
        RefusedCase{"KoreanNameOfOneSyllableTooMany",
                    {App(Korean(81), 1)},
                    0,
                    PlanProblemKind::NameTooLong},
        RefusedCase{"ANameTheReaderCut",
                    {ApplicationEntry{u"Application Data/short", 0, 1, true}},
                    0,
                    PlanProblemKind::NameTooLong},
        RefusedCase{"SixLevelsOfFifty",
                    {App(Letters(50) + "/" + Letters(50) + "/" + Letters(50) + "/" + Letters(50) +
                             "/" + Letters(50) + "/" + Letters(50),
                         1)},
                    0,
                    PlanProblemKind::NameTooLong},
        RefusedCase{
            "FolderEntryTooLong", {App(kLongestName + "/")}, 0, PlanProblemKind::NameTooLong},
        RefusedCase{"FileThenFolderOfTheSameName",
                    {App("X", 1), App("X/y.txt", 1)},
                    1,
                    PlanProblemKind::FileAndFolder},
        RefusedCase{"FolderEntryThenFileOfTheSameName",
                    {App("Y/"), App("Y", 1)},
                    1,
                    PlanProblemKind::FileAndFolder},
        RefusedCase{"FileThenFolderEntryInOtherCase",
                    {App("cfg", 1), App("CFG/"), App("z.txt", 1)},
                    1,
                    PlanProblemKind::FileAndFolder},
        RefusedCase{"FileBelowAFileDeeper",
                    {App("a/b", 1), App("a/b/c/d", 1)},
                    1,
                    PlanProblemKind::FileAndFolder},
        RefusedCase{"NamesDifferingInCase",
                    {App("a.txt", 1), App("b.txt", 1), App("A.TXT", 1)},
                    2,
                    PlanProblemKind::SameFile},
        RefusedCase{
            "SameNameTwice", {App("a.txt", 1), App("a.txt", 2)}, 1, PlanProblemKind::SameFile},
        RefusedCase{"SameFileThroughSeparators",
                    {App("d/x.txt", 1), App("d//./x.txt", 1)},
                    1,
                    PlanProblemKind::SameFile},
        RefusedCase{"ColonAsADrive", {App("C:/x.txt", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"ColonInsideAName",
                    {App("ok.txt", 1), App("a:b.txt", 1)},
                    1,
                    PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"LineFeed", {App("a\nb.txt", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"Tab", {App("dir\t/x", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"Delete", {App("x\x7F", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"QuestionMark", {App("a?.txt", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"Asterisk", {App("*.txt", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"Pipe", {App("a|b", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"Quote", {App("a\"b", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"AngleBracket", {App("a<b>", 1)}, 0, PlanProblemKind::ForbiddenCharacter},
        RefusedCase{"TrailingDot", {App("README.", 1)}, 0, PlanProblemKind::TrailingDotOrSpace},
        RefusedCase{"FolderWithTrailingSpace",
                    {App("dir /x.txt", 1)},
                    0,
                    PlanProblemKind::TrailingDotOrSpace},
        RefusedCase{"FileInTheUpgradersFolder",
                    {App(kUpgrader + "/NK.NB0", 1)},
                    0,
                    PlanProblemKind::UpgraderFile},
        RefusedCase{
            "TheUpgradersFolderAsAFile", {App("qxupgrader", 1)}, 0, PlanProblemKind::UpgraderFile},
        RefusedCase{"TheUpgradersFolderAsAFolder",
                    {App(kUpgrader + "/")},
                    0,
                    PlanProblemKind::UpgraderFile},
        RefusedCase{
            "TheMarkerFile", {App("qx40/APP_UPGRADE.DAT", 1)}, 0, PlanProblemKind::UpgraderFile},
        RefusedCase{
            "AFileWhereTheMarkersFolderGoes", {App("QX40", 1)}, 0, PlanProblemKind::FileAndFolder},
        RefusedCase{"FolderAttributeOnAFileName",
                    {App("a.txt", 0, platform::kFileAttributeDirectory)},
                    0,
                    PlanProblemKind::FolderMarkOnFile},
        RefusedCase{"FolderNameWithData", {App("a/", 3)}, 0, PlanProblemKind::FolderWithData},
        RefusedCase{"PrefixEntryWithData", {App("", 1)}, 0, PlanProblemKind::FolderWithData},
        RefusedCase{"TheFirstProblemIsReported",
                    {App("a", 1), App("b:", 1), App("A", 1)},
                    1,
                    PlanProblemKind::ForbiddenCharacter}),
    qxtest::CaseName());

TEST(ApplicationPlanReason, NamesTheOtherEntryAndShowsControlCharactersEscaped) {
    const ApplicationPlan clash = PlanApplication(std::vector{App("Cfg", 1), App("CFG/x", 1)});
    ASSERT_FALSE(clash.Sound());
    EXPECT_NE(Utf16ToUtf8(clash.problem->reason).find("'Application Data/Cfg'"), std::string::npos)
        << Utf16ToUtf8(clash.problem->reason);

    const ApplicationPlan control = PlanApplication(std::vector{App("a\x01"
                                                                    "b",
                                                                    1)});
    ASSERT_FALSE(control.Sound());
    EXPECT_NE(Utf16ToUtf8(control.problem->reason).find("\\x01"), std::string::npos)
        << Utf16ToUtf8(control.problem->reason);
    EXPECT_EQ(Utf16ToUtf8(PrintableEntryName(u"a\nb\x1F"
                                             u"c")),
              "a\\x0Ab\\x1Fc");
}

// (That the upgrader's own folder is one folder below the base folder is
// checked where the plan keeps entries out of it.)
TEST(ApplicationPlanPaths, AreBelowTheBaseFolder) {
    EXPECT_EQ(Utf16ToUtf8(InstalledDevicePath(u"BIN\\app.exe")), "\\NAND Flash\\BIN\\app.exe");
}

} // namespace
