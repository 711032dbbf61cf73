// The pure helpers of the application installation: the marker line and the
// relative path an entry is installed at.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

struct PathCase {
    const char* name;
    std::u16string relative;
    std::optional<std::u16string> safe; // empty: refused
};

class SafeRelative : public ::testing::TestWithParam<PathCase> {};

// Refusal and an empty result are different things: an empty path comes back as an empty string, a
// refused one as no value. The ASSERT settles that both sides agree before either is dereferenced.
// The UTF-8 conversion makes a mismatch readable.
TEST_P(SafeRelative, NeverLeavesTheBaseFolder) {
    const std::optional<std::u16string> safe = SafeRelativePath(GetParam().relative);
    ASSERT_EQ(safe.has_value(), GetParam().safe.has_value());
    if (safe) {
        EXPECT_EQ(platform::Utf16ToUtf8(*safe), platform::Utf16ToUtf8(*GetParam().safe));
    }
}

// Leading separators and drive prefixes are stripped repeatedly: \C:/D:/x loses \, C:, /, D: and /
// and leaves x. A ".." component then refuses the path wherever it stands, even in a\..\b, which
// would stay inside the base. Since C:..\x is refused too, the check has to see the path without
// its prefix. Dots within longer names, single dots and a colon further in are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeRelative,
    ::testing::Values(PathCase{"PlainPath", u"BIN/app.exe", u"BIN/app.exe"},
                      PathCase{"Empty", u"", u""}, PathCase{"DirectoryEntry", u"sub/", u"sub/"},
                      PathCase{"LeadingSlash", u"/x", u"x"},
                      PathCase{"LeadingSlashes", u"//\\x", u"x"},
                      PathCase{"LeadingBackslash", u"\\Windows\\x", u"Windows\\x"},
                      PathCase{"DrivePrefix", u"C:\\x", u"x"},
                      PathCase{"DriveWithoutSeparator", u"C:x", u"x"},
                      PathCase{"SeparatorThenDrive", u"\\C:/D:/x", u"x"},
                      PathCase{"InnerColonKept", u"a/C:/x", u"a/C:/x"},
                      PathCase{"DotsInsideNames", u"a..b/...", u"a..b/..."},
                      PathCase{"SingleDots", u"./a/./b", u"./a/./b"},
                      PathCase{"ParentFirst", u"../x", std::nullopt},
                      PathCase{"ParentInside", u"a/../../x", std::nullopt},
                      PathCase{"ParentWithBackslashes", u"a\\..\\b", std::nullopt},
                      PathCase{"ParentAtEnd", u"a/..", std::nullopt},
                      PathCase{"ParentAfterDrive", u"C:..\\x", std::nullopt},
                      PathCase{"ParentAfterSlash", u"/..", std::nullopt}),
    qxtest::CaseName());

} // namespace
