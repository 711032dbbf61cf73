// The pure helpers of the application installation: the marker line and the
// path one entry is installed at.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "package/ApplicationPlan.h"
#include "package/ApplicationUpdate.h"
#include "platform/Text.h"
#include "tests/support/TestNames.h"

namespace {

struct MarkerCase {
    const char* name;
    platform::SystemTime time;
    // The complete expected line, including its closing newline.
    const char* line;
};

// Sets milliseconds to a nonzero value, so a formatter that printed or rounded them would fail:
// 23:59:59 must not become the next day.
platform::SystemTime At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                        uint16_t second) {
    platform::SystemTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.milliseconds = 999; // never part of the line
    return time;
}

class MarkerLine : public ::testing::TestWithParam<MarkerCase> {};

// Date parts are joined by '-', a ';' follows, then the time parts, also joined by '-'. Numbers
// are not padded: 5 January 2009, 07:03:09 gives 2009-1-5;7-3-9.
TEST_P(MarkerLine, IsPlainDecimalsWithoutLeadingZeros) {
    EXPECT_EQ(FormatMarkerLine(GetParam().time), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerLine,
    ::testing::Values(
        MarkerCase{"January5th2009", At(2009, 1, 5, 7, 3, 9), "2009-1-5;7-3-9\n"},
        MarkerCase{"October29th2008", At(2008, 10, 29, 9, 5, 7), "2008-10-29;9-5-7\n"},
        MarkerCase{"Midnight", At(2010, 6, 1, 0, 0, 0), "2010-6-1;0-0-0\n"},
        MarkerCase{"LastSecondOfYear", At(2099, 12, 31, 23, 59, 59), "2099-12-31;23-59-59\n"}),
    qxtest::CaseName());

// The place one entry's name gives below the base folder: never outside it.
struct PathCase {
    const char* name;
    std::u16string relative; // after "Application Data/"
    EntryUse use;
    std::u16string path;                    // Folder and File
    std::optional<PlanProblemKind> refused; // instead of a use
};

class OneEntryPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(OneEntryPath, NeverLeavesTheBaseFolder) {
    const PathCase& c = GetParam();
    const std::vector<ApplicationEntry> entries = {
        {std::u16string(kApplicationEntryPrefix) + c.relative, 0, 0}};
    const ApplicationPlan plan = PlanApplication(entries);
    if (c.refused) {
        ASSERT_FALSE(plan.Sound());
        EXPECT_EQ(plan.problem->kind, *c.refused) << platform::Utf16ToUtf8(plan.problem->reason);
        return;
    }
    ASSERT_TRUE(plan.Sound()) << platform::Utf16ToUtf8(plan.problem->reason);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].use, c.use);
    EXPECT_EQ(platform::Utf16ToUtf8(plan.entries[0].path), platform::Utf16ToUtf8(c.path));
}

constexpr auto kColon = PlanProblemKind::ForbiddenCharacter;

INSTANTIATE_TEST_SUITE_P(
    Cases, OneEntryPath,
    ::testing::Values(PathCase{"PlainPath", u"BIN/app.exe", EntryUse::File, u"BIN\\app.exe", {}},
                      PathCase{"Empty", u"", EntryUse::BaseFolder, u"", {}},
                      PathCase{"DirectoryEntry", u"sub/", EntryUse::Folder, u"sub", {}},
                      PathCase{"LeadingSlash", u"/x", EntryUse::File, u"x", {}},
                      PathCase{"LeadingSlashes", u"//\\x", EntryUse::File, u"x", {}},
                      PathCase{
                          "LeadingBackslash", u"\\Windows\\x", EntryUse::File, u"Windows\\x", {}},
                      // A ':' would name a drive or a stream: refused wherever it stands.
                      PathCase{"DrivePrefix", u"C:\\x", EntryUse::File, u"", kColon},
                      PathCase{"DriveWithoutSeparator", u"C:x", EntryUse::File, u"", kColon},
                      PathCase{"SeparatorThenDrive", u"\\C:/D:/x", EntryUse::File, u"", kColon},
                      PathCase{"InnerColon", u"a/C:/x", EntryUse::File, u"", kColon},
                      PathCase{"DotsInsideNames", u"a..b/..c", EntryUse::File, u"a..b\\..c", {}},
                      PathCase{"DotsEndingAName", u"a..b/...", EntryUse::File, u"",
                               PlanProblemKind::TrailingDotOrSpace},
                      PathCase{"SingleDots", u"./a/./b", EntryUse::File, u"a\\b", {}},
                      PathCase{"ParentFirst", u"../x", EntryUse::LeavesBase, u"", {}},
                      PathCase{"ParentInside", u"a/../../x", EntryUse::LeavesBase, u"", {}},
                      PathCase{"ParentWithBackslashes", u"a\\..\\b", EntryUse::LeavesBase, u"", {}},
                      PathCase{"ParentAtEnd", u"a/..", EntryUse::LeavesBase, u"", {}},
                      PathCase{"ParentAfterDrive", u"C:..\\x", EntryUse::File, u"", kColon},
                      PathCase{"ParentAfterSlash", u"/..", EntryUse::LeavesBase, u"", {}}),
    qxtest::CaseName());

} // namespace
