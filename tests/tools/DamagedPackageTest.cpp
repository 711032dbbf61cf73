// The damaged-package campaign's own parts: where a byte of the package lies,
// which bytes a pass damages and how, the application file trees, and the
// verdict on one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <set>
#include <string>

#include "package/PackageHeader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"
#include "tools/campaign/DamagedPackage.h"

namespace campaign {
namespace {

namespace fs = std::filesystem;

// Built on the first call and then shared, so the layout tests don't each make the package again.
// They get a const reference and must not change the set, or one test's result would depend on
// another's.
const DamagedPackageSet& SmallSet() {
    static const DamagedPackageSet set = SmallDamagedPackageSet();
    return set;
}

// Keeps a running end offset while it walks the fields in the order they are returned. A gap, an
// overlap or a field out of order fails at the first field whose offset is not where the previous
// one ended.
TEST(DamagedPackageLayout, EveryByteLiesInOneField) {
    const Bytes& package = SmallSet().intended;
    const std::vector<PackageField> fields = DescribePackage(package);
    uint64_t next = 0;
    for (const PackageField& field : fields) {
        ASSERT_EQ(field.offset, next) << field.name;
        // An empty field would leave the running offset as it is, and the offset check on the next
        // field would still pass, so it has to be refused here.
        ASSERT_GT(field.size, 0u) << field.name;
        next += field.size;
    }
    // The loop can't see bytes left over after the last field; this comparison does.
    EXPECT_EQ(next, package.size());
}

TEST(DamagedPackageLayout, FieldsAreNamedWhereTheyLie) {
    const Bytes& package = SmallSet().intended;
    const std::vector<PackageField> fields = DescribePackage(package);
    PackageHeader header;
    // The archive places are then read from the package's own header, so the offsets in the table
    // below follow the archives when their sizes change.
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    const uint32_t os = header.FlashArchiveOffset();
    const uint32_t app = header.AppArchiveOffset();
    // One past the last byte of the archive. The end record is checked by counting back from here:
    // without a ZIP comment, its last two bytes are the comment length and the four before them
    // the directory offset, so appEnd - 6 is the first byte of that offset.
    const uint32_t appEnd = app + static_cast<uint32_t>(header.AppArchiveSize());
    struct Case {
        const char* label;
        uint32_t offset;
        const char* area;
        const char* part;
        const char* name; // a part of the field's name
    };
    // The offsets lie inside their fields as well as at the edges. A ZIP local header has 30 fixed
    // bytes before the name, so os + 31 is the name's second byte and must still be found as part
    // of the name.
    const Case cases[] = {
        {"Magic", 3, "header", "magic", "magic text"},
        {"MagicTerminator", 14, "header", "magic", "terminator"},
        {"ReservedBytes", 25, "header", "not read", "reserved"},
        {"AppSizeHighWord", 55, "header", "archive place", "AppArchiveSize high"},
        {"Version", 60, "header", "version", "OsVersion"},
        {"HeaderAreaFill", 100, "unread", "gap", ""},
        {"FirstLocalSignature", os, "OS archive", "local header", "signature (FLASH DATA/MBOOT"},
        {"FirstLocalName", os + 31, "OS archive", "local header", "name (FLASH DATA/MBOOT.NB0)"},
        {"AppEndRecord", appEnd - 6, "application archive", "end record", "directory offset"},
        {"LastByte", appEnd - 1, "application archive", "end record", "comment length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const PackageField& field = FieldAt(fields, c.offset);
        EXPECT_EQ(field.area, c.area);
        EXPECT_EQ(field.part, c.part);
        // Looks for a part of the name. The empty text of HeaderAreaFill is found in any name, so
        // that row tests the area and the part alone.
        EXPECT_NE(field.name.find(c.name), std::string::npos) << field.name;
    }
    // Each entry's data is a field of its own.
    std::set<std::string> data;
    // Collected in a set, so the order of the archives and entries doesn't matter here, and two
    // data fields of the same name would count as one.
    for (const PackageField& field : fields) {
        if (field.part == "entry data") {
            data.insert(field.name);
        }
    }
    EXPECT_EQ(data,
              (std::set<std::string>{"FLASH DATA/MBOOT.NB0", "FLASH DATA/NK.NB0",
                                     "FLASH DATA/BOOTLOGO.BIN", "FLASH DATA/EMERGENCY.BIN",
                                     "Application Data/BIN/app.exe", "Application Data/readme.txt",
                                     "Application Data/FONT/\xEC\x82\xB0\xEB\x8F\x8C\xEA"
                                     "\xB3\xA0\xEB\x94\x95M.ttf",
                                     "README.txt"}));
}

// Too short to hold a header, so nothing can be named. The bytes must still be covered by one
// field of the full 40, which keeps the rule that no byte lies outside the fields.
TEST(DamagedPackageLayout, ABrokenPackageIsOneGap) {
    const Bytes junk(40, 0xAB);
    const std::vector<PackageField> fields = DescribePackage(junk);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].size, 40u);
    EXPECT_EQ(fields[0].area, "unread");
}

// The second argument is the seed and stays 1 here, so a change of the mask from one offset to the
// next comes from the offset alone.
TEST(DamagedPackageFlips, InvertTakesTheWholeByteAndBitOneSeededBit) {
    std::set<uint8_t> bits;
    for (uint32_t offset = 0; offset < 200; ++offset) {
        EXPECT_EQ(FlipMask(FlipKind::Invert, 1, offset), 0xFF);
        const uint8_t mask = FlipMask(FlipKind::Bit, 1, offset);
        // One bit set leaves eight possible masks, which is why the set below can't grow beyond
        // eight.
        EXPECT_EQ(std::popcount(mask), 1) << offset;
        EXPECT_EQ(mask, FlipMask(FlipKind::Bit, 1, offset)) << "the same on every call";
        bits.insert(mask);
    }
    // All eight bit positions turn up within 200 offsets; a choice that ignored the offset would
    // leave one mask in the set.
    EXPECT_EQ(bits.size(), 8u);
    EXPECT_EQ(FlipKindFromName("invert"), FlipKind::Invert);
    EXPECT_EQ(FlipKindFromName("bit"), FlipKind::Bit);
    EXPECT_FALSE(FlipKindFromName("both"));
}

// Checks the count together with order, uniqueness and range. For SampleOfAll, ten different
// offsets below 10 can only be 0 to 9, so these checks fix the whole result.
TEST(DamagedPackageFlips, OffsetsOfAPass) {
    struct Case {
        const char* label;
        uint32_t size;
        uint32_t every;
        // Without a value the pass takes its offsets by the step alone; with one, it takes at most
        // that many.
        std::optional<uint32_t> sample;
        size_t count;
    };
    // A step of 3 over 10 bytes gives 0, 3, 6 and 9, so four offsets and not three. A sample of 50
    // from 10 bytes is held to the 10 there are, and a step of 0 counts as 1 instead of looping
    // without end or dividing by zero.
    const Case cases[] = {
        {"Every", 10, 1, std::nullopt, 10},
        {"EveryThird", 10, 3, std::nullopt, 4},
        {"Sample", 1000, 1, 25, 25},
        {"SampleOfAll", 10, 1, 50, 10},
        {"EveryZeroMeansEvery", 5, 0, std::nullopt, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint32_t> offsets = ChooseOffsets(c.size, c.every, c.sample, 7);
        EXPECT_EQ(offsets.size(), c.count);
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        // Finds equal neighbours only, so it proves there are no duplicates just because the
        // offsets are sorted.
        EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());
        EXPECT_TRUE(
            std::all_of(offsets.begin(), offsets.end(), [&](uint32_t o) { return o < c.size; }));
        EXPECT_EQ(offsets, ChooseOffsets(c.size, c.every, c.sample, 7)) << "reproducible";
    }
    // Another seed must choose other offsets; without this, a sample that ignored the seed would
    // pass the checks above.
    EXPECT_NE(ChooseOffsets(1000, 1, 25, 7), ChooseOffsets(1000, 1, 25, 8));
}

TEST(DamagedPackageFiles, TreesRoundTripAndDifferencesAreNamed) {
    const qxtest::TempFolder temp;
    const fs::path& folder = temp.Path();
    // Put there before the write, to show that WriteFileTree replaces what the folder held and
    // doesn't merge into it.
    fs::create_directories(folder / "stale");
    // A key that ends in a slash is a folder and has no bytes. The tree has an empty folder and an
    // empty file, because only the slash tells the two apart.
    const FileTree tree = {{"BIN/", {}}, {"BIN/app.exe", {1, 2, 3}}, {"empty/", {}}, {"a.txt", {}}};
    WriteFileTree(folder, tree);
    EXPECT_EQ(ReadFileTree(folder), tree) << "the stale folder is gone, the tree is exact";

    FileTree found = tree;
    // The length stays at three bytes, so the change shows only if the contents are compared.
    found["BIN/app.exe"] = {1, 2, 4};
    found.erase("a.txt");
    found["BIN/app.exf"] = {1, 2, 3};
    // Differences found from the expected tree come first and unexpected files after them. That is
    // why a.txt stands before BIN/app.exf, although the capital B sorts before the small a.
    EXPECT_EQ(CompareFileTrees(tree, found),
              (std::vector<std::string>{"differs: BIN/app.exe (3 bytes, expected 3)",
                                        "missing: a.txt", "unexpected: BIN/app.exf"}));
    EXPECT_TRUE(CompareFileTrees(tree, tree).empty());
}

// An installation judged file by file against the trees before and after it.
TEST(AppFilesJudgement, EveryFileOldOrNew) {
    using campaign::FilesNeitherOldNorNew;
    const FileTree before = {{"BIN/", {}}, {"BIN/app.exe", {1, 1}}, {"FONT/f.ttf", {2, 2}}};
    const FileTree after = {
        {"BIN/", {}}, {"BIN/app.exe", {7, 7}}, {"FONT/f.ttf", {8, 8}}, {"new.txt", {9}}};
    struct Case {
        const char* name;
        FileTree now;
        std::vector<std::string> neither;
    };
    const Case cases[] = {
        {"the old tree", before, {}},
        {"the new tree", after, {}},
        {"one file new, one old, the added file not yet there",
         {{"BIN/", {}}, {"BIN/app.exe", {7, 7}}, {"FONT/f.ttf", {2, 2}}},
         {}},
        {"a half-written file",
         {{"BIN/", {}}, {"BIN/app.exe", {7}}, {"FONT/f.ttf", {8, 8}}},
         {"BIN/app.exe holds 1 bytes"}},
        {"a file deleted before its replacement is in",
         {{"BIN/", {}}, {"BIN/app.exe", {7, 7}}, {"new.txt", {9}}},
         {"FONT/f.ttf missing"}},
        {"a file nobody installs",
         {{"BIN/", {}}, {"BIN/app.exe", {1, 1}}, {"FONT/f.ttf", {2, 2}}, {"x", {}}},
         {"x holds 0 bytes"}},
        {"the marker, staging files and temporaries are left to their own checks",
         {{"BIN/", {}},
          {"BIN/app.exe", {1, 1}},
          {"FONT/f.ttf", {2, 2}},
          {"QX40/app_upgrade.dat", {1}},
          {"QXUPGRADER/", {}},
          {"QXUPGRADER/NK.NB0", {3}},
          {"QXUPGRADER/INSTALL/3.NEW", {8}},
          {"QXUPGRADER/BLOCK0.NB0", {4}}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilesNeitherOldNorNew(c.now, before, after), c.neither);
    }
}

TEST(AppFilesJudgement, StagingAndTemporaryNames) {
    using campaign::IsStagingOrTemporary;
    EXPECT_TRUE(IsStagingOrTemporary("QXUPGRADER/NK.NB0"));
    EXPECT_TRUE(IsStagingOrTemporary("qxupgrader/nk.nb0")) << "the device ignores letter case";
    EXPECT_TRUE(IsStagingOrTemporary("QXUPGRADER/EMERGENCY.NB0"));
    EXPECT_TRUE(IsStagingOrTemporary("QXUPGRADER/INSTALL/12.NEW"));
    EXPECT_TRUE(IsStagingOrTemporary("QXUPGRADER/"));
    EXPECT_FALSE(IsStagingOrTemporary("NK.NB0")) << "an application file of a staging name";
    EXPECT_FALSE(IsStagingOrTemporary("BIN/NK.NB0"));
    EXPECT_FALSE(IsStagingOrTemporary("BIN/app.exe.qxnew"));
    EXPECT_FALSE(IsStagingOrTemporary("BIN/app.exe"));
    EXPECT_FALSE(IsStagingOrTemporary("QXUPGRADER/BLOCK0.NB0")) << "a failed rewrite may keep it";
    EXPECT_TRUE(campaign::IsBlockZeroCopy("qxupgrader/block0.nb0"));
    EXPECT_FALSE(campaign::IsBlockZeroCopy("BLOCK0.NB0"));
    EXPECT_FALSE(campaign::IsBlockZeroCopy("BIN/BLOCK0.NB0"));
}

// The verdict on one run, from the facts the campaign gathers.
struct JudgeCase {
    const char* label;
    WholeRunFacts facts;
    const char* outcome;
    // The number of lines must match too, so an empty list means the run has to be judged without
    // any violation.
    std::vector<std::string> violations; // parts of the violation lines, in order
};

// The header counts as accepted when either step ran, so a run with both flags false is also one
// with a rejected header. Facts not set here keep their defaults, among them that the flash was
// not verified.
WholeRunFacts Facts(bool osRan, int32_t os, bool appRan, int32_t app,
                    std::vector<Panel> panels = {}) {
    WholeRunFacts facts;
    facts.outcome.headerAccepted = osRan || appRan;
    facts.outcome.osStepRan = osRan;
    facts.outcome.result = os;
    facts.outcome.appStepRan = appRan;
    facts.outcome.appResult = app;
    facts.outcome.panels = std::move(panels);
    return facts;
}

// The last value is the number of buttons, which Judge looks at: the row PanelWithoutButtons has 0
// there. Both panels must stay above kJudgeCases, since globals in one file are initialised in
// order and the table copies them.
const Panel kFileNotExist{"Error", "UpgradeFileNotExist", 1};
const Panel kUpgradeFail{"Error", "UpgradeFail", 1};

// Takes the facts by value and returns the changed copy, so a row can set further facts inside the
// table's initialiser.
template <typename Change> WholeRunFacts With(WholeRunFacts facts, Change change) {
    change(facts);
    return facts;
}

// A report without mismatches is a passed one, so the default is enough.
nandtool::VerifyReport Passed() {
    return {};
}
nandtool::VerifyReport Mismatch() {
    nandtool::VerifyReport report;
    // Only the area and the last text are filled in; the expected violation line quotes the number
    // of mismatches and that text.
    report.mismatches.push_back({"boot logo", {}, {}, {}, {}, {}, "boot logo page 3 differs"});
    return report;
}

const JudgeCase kJudgeCases[] = {
    {"SuccessVerified",
     With(Facts(true, 1, true, 1), [](auto& f) { f.verify = Passed(); }),
     "success",
     {}},
    {"SuccessWithWrongFlash",
     With(Facts(true, 1, true, 1), [](auto& f) { f.verify = Mismatch(); }),
     "success",
     {"the flash does not hold the intended images (1 mismatches; boot logo page 3 differs)"}},
    {"SuccessNotVerified", Facts(true, 1, false, 0), "success", {"not verified"}},
    {"SuccessWithWrongFiles",
     With(Facts(true, 1, true, 1),
          [](auto& f) {
              f.verify = Passed();
              f.appDifferences = {"unexpected: BIN/app.exf"};
          }),
     "success",
     {"application files: unexpected: BIN/app.exf"}},
    {"SuccessWithAPanel",
     With(Facts(true, 1, true, 1, {kUpgradeFail}), [](auto& f) { f.verify = Passed(); }),
     "success",
     {"success with a panel"}},
    {"SuccessWithoutTheOsPartKeepsTheSlot", Facts(false, 0, true, 1), "success", {}},
    {"SuccessWithoutTheOsPartButTheSlotChanged",
     With(Facts(false, 0, true, 1), [](auto& f) { f.previousSlotIntact = false; }),
     "success",
     {"previous OS slot changed"}},
    {"HeaderRejected", Facts(false, 0, false, 0, {kFileNotExist}), "UpgradeFileNotExist", {}},
    {"OsStagingFailedAppInstalled",
     Facts(true, 0, true, 1, {kFileNotExist}),
     "UpgradeFileNotExist",
     {}},
    {"OsFailedAndSlotChanged",
     With(Facts(true, 0, false, 0, {kFileNotExist}), [](auto& f) { f.previousSlotIntact = false; }),
     "UpgradeFileNotExist",
     {"previous OS slot or its record changed"}},
    {"AppFailedAfterTheOsStep",
     With(Facts(true, 1, true, 0, {kUpgradeFail}),
          [](auto& f) {
              f.verify = Passed();
              f.markerLeft = true;
          }),
     "UpgradeFail",
     {}},
    {"AppFailedMarkerGone",
     With(Facts(true, 1, true, 0, {kUpgradeFail}), [](auto& f) { f.verify = Passed(); }),
     "UpgradeFail",
     {"marker file is gone"}},
    {"FailureWithoutAPanel", Facts(true, 0, false, 0), "no panel", {"failure without a panel"}},
    {"NothingRan", Facts(false, 0, false, 0), "no panel", {"no step ran"}},
    {"PanelWithoutButtons",
     Facts(true, 0, false, 0, {{"Error", "UpgradeFileNotExist", 0}}),
     "UpgradeFileNotExist",
     {"not a failure panel"}},
    {"Crash",
     With(Facts(true, 0, false, 0, {kFileNotExist}),
          [](auto& f) {
              f.outcome.crashed = true;
              f.outcome.crash = "bad_alloc";
          }),
     "UpgradeFileNotExist",
     {"crash: bad_alloc"}},
    {"OsFailedWithBlockZeroPointingElsewhere",
     With(Facts(true, 0, false, 0, {kFileNotExist}),
          [](auto& f) {
              f.boot = BootAgreement{true, false, "LaunchAddress 0x80003000, but slot 1st ..."};
          }),
     "UpgradeFileNotExist",
     {"block 0 and the slot record disagree: LaunchAddress 0x80003000"}},
    {"OsFailedWithPageZeroErased",
     With(Facts(true, 0, false, 0, {kFileNotExist}),
          [](auto& f) {
              f.boot = BootAgreement{false, false, "page 0 of block 0 is erased"};
          }),
     "UpgradeFileNotExist",
     {"block 0 and the slot record disagree: page 0 of block 0 is erased"}},
    {"OsFailedWithBlockZeroAgreeing",
     With(Facts(true, 0, false, 0, {kFileNotExist}),
          [](auto& f) {
              f.boot = BootAgreement{true, true, ""};
          }),
     "UpgradeFileNotExist",
     {}},
    {"WriteBeyondTheReservedArea",
     With(Facts(true, 1, false, 0),
          [](auto& f) {
              f.verify = Passed();
              f.changedOutside = {600};
          }),
     "success",
     {"block 600 beyond the reserved area"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JudgeCase. Without it a failing case is printed as raw bytes.
void PrintTo(const JudgeCase& c, std::ostream* out) {
    *out << c.label;
}

class DamagedPackageJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(DamagedPackageJudge, Verdict) {
    const JudgeCase& c = GetParam();
    const Verdict verdict = Judge(c.facts);
    EXPECT_EQ(verdict.outcome, c.outcome);
    // Stops the test on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(verdict.violations.size(), c.violations.size())
        << ::testing::PrintToString(verdict.violations);
    for (size_t i = 0; i < c.violations.size(); ++i) {
        EXPECT_NE(verdict.violations[i].find(c.violations[i]), std::string::npos)
            << verdict.violations[i];
    }
}

// Takes the whole array, so a new row in kJudgeCases becomes a test of its own with no change
// here.
INSTANTIATE_TEST_SUITE_P(DamagedRuns, DamagedPackageJudge, ::testing::ValuesIn(kJudgeCases),
                         qxtest::CaseName());

} // namespace
} // namespace campaign
