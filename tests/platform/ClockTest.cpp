// The platform clock: device time scale, calendar and file time conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/Clock.h"
#include "platform/sim/DeviceClock.h"
#include "tests/support/Calendar.h"
#include "tests/support/Portable.h"
#include "tests/support/TestNames.h"

namespace {

using namespace platform;

// The Unix epoch as a file time: the number of 100-nanosecond units from 1 January 1601 to 1
// January 1970.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;
// File time units in one second, so one millisecond is 10,000 units.
constexpr uint64_t kSecond = 10000000ull;

using qxtest::ScopedTimeZone;

struct CalendarCase {
    const char* name;
    SystemTime time;
    std::optional<uint64_t> fileTime; // none: invalid date
};

// The fields run year, month, day of week, day, hour, minute, second, milliseconds. Valid rows
// need the true weekday, because the way back computes it and the test compares it: 1 January 1970
// was a Thursday, hence 4. In "Milliseconds", 1.250 s gives 10,000,000 + 2,500,000 units after the
// epoch. The invalid rows each break one limit, such as 29 February 1900, as a century year is a
// leap year only if divisible by 400.
const CalendarCase kCalendarCases[] = {
    {"FirstDay", {1601, 1, 1, 1, 0, 0, 0, 0}, 0},
    {"UnixEpoch", {1970, 1, 4, 1, 0, 0, 0, 0}, kUnixEpoch},
    {"DosStamp", {2009, 1, 4, 1, 12, 0, 0, 0}, kUnixEpoch + 1230811200ull * kSecond},
    {"Milliseconds", {1970, 1, 4, 1, 0, 0, 1, 250}, kUnixEpoch + kSecond + 2500000},
    {"LeapDay2000", {2000, 2, 2, 29, 0, 0, 0, 0}, kUnixEpoch + 951782400ull * kSecond},
    {"EndOfDay", {1999, 12, 5, 31, 23, 59, 59, 999}, kUnixEpoch + 946684799ull * kSecond + 9990000},
    {"NotALeapYear", {2001, 2, 0, 29, 0, 0, 0, 0}, std::nullopt},
    {"CenturyNotLeap", {1900, 2, 0, 29, 0, 0, 0, 0}, std::nullopt},
    {"MonthZero", {2009, 0, 0, 1, 0, 0, 0, 0}, std::nullopt},
    {"Month13", {2009, 13, 0, 1, 0, 0, 0, 0}, std::nullopt},
    {"DayZero", {2009, 1, 0, 0, 0, 0, 0, 0}, std::nullopt},
    {"Day32", {2009, 1, 0, 32, 0, 0, 0, 0}, std::nullopt},
    {"Hour24", {2009, 1, 0, 1, 24, 0, 0, 0}, std::nullopt},
    {"Minute60", {2009, 1, 0, 1, 0, 60, 0, 0}, std::nullopt},
    {"Second60", {2009, 1, 0, 1, 0, 0, 60, 0}, std::nullopt},
    {"Millisecond1000", {2009, 1, 0, 1, 0, 0, 0, 1000}, std::nullopt},
    {"Year1600", {1600, 12, 0, 31, 0, 0, 0, 0}, std::nullopt},
};

class CalendarTest : public testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarTest, ConvertsBothWays) {
    const CalendarCase& c = GetParam();
    FileTime fileTime;
    ASSERT_EQ(SystemTimeToFileTime(c.time, fileTime), c.fileTime.has_value());
    if (!c.fileTime) {
        return;
    }
    EXPECT_EQ(ToUint64(fileTime), *c.fileTime);
    SystemTime back;
    ASSERT_TRUE(qxtest::FileTimeToCalendar(fileTime, back));
    EXPECT_EQ(back.year, c.time.year);
    EXPECT_EQ(back.month, c.time.month);
    EXPECT_EQ(back.day, c.time.day);
    EXPECT_EQ(back.dayOfWeek, c.time.dayOfWeek);
    EXPECT_EQ(back.hour, c.time.hour);
    EXPECT_EQ(back.minute, c.time.minute);
    EXPECT_EQ(back.second, c.time.second);
    EXPECT_EQ(back.milliseconds, c.time.milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Table, CalendarTest, testing::ValuesIn(kCalendarCases),
                         qxtest::CaseName());

TEST(CalendarTest, FileTimeBeyondTheRangeIsRefused) {
    SystemTime out;
    EXPECT_FALSE(qxtest::FileTimeToCalendar(ToFileTime(0x8000000000000000ull), out));
}

struct LocalCase {
    const char* name;
    const char* zone;
    SystemTime local;
    int64_t utcUnixSeconds;
};

// POSIX zone texts count the offset westwards, so "KST-9" is nine hours ahead of UTC and noon
// there is 03:00 UTC. The Central European rule switches on the last Sundays of March and October:
// noon is 11:00 UTC in January but 10:00 UTC in July. The weekday is left at 0 in every row, since
// the conversion to file time does not depend on it.
const LocalCase kLocalCases[] = {
    {"Utc", "UTC0", {2009, 1, 0, 1, 12, 0, 0, 0}, 1230811200},
    {"Korea", "KST-9", {2009, 1, 0, 1, 12, 0, 0, 0}, 1230811200 - 9 * 3600},
    {"WinterInCentralEurope",
     "CET-1CEST,M3.5.0,M10.5.0/3",
     {2009, 1, 0, 1, 12, 0, 0, 0},
     1230811200 - 3600},
    {"SummerInCentralEurope",
     "CET-1CEST,M3.5.0,M10.5.0/3",
     {2009, 7, 0, 1, 12, 0, 0, 0},
     1246449600 - 7200},
};

class LocalTimeTest : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalTimeTest, UsesTheZoneOffsetOfThatMoment) {
    const LocalCase& c = GetParam();
    // Has to be in place before the conversion, which depends on the process's time zone.
    ScopedTimeZone zone(c.zone);
    FileTime local;
    ASSERT_TRUE(SystemTimeToFileTime(c.local, local));
    FileTime utc;
    ASSERT_TRUE(LocalFileTimeToFileTime(local, utc));
    EXPECT_EQ(ToUint64(utc), kUnixEpoch + static_cast<uint64_t>(c.utcUnixSeconds) * kSecond);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalTimeTest, testing::ValuesIn(kLocalCases), qxtest::CaseName());

TEST(LocalTimeTest, LocalTimeFollowsTz) {
    ScopedTimeZone zone("UTC0");
    const SystemTime now = GetLocalTime();
    const std::time_t seconds = std::time(nullptr);
    const std::tm utc = *std::gmtime(&seconds);
    EXPECT_EQ(now.year, utc.tm_year + 1900);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LT(now.hour, 24);
    EXPECT_LT(now.milliseconds, 1000);
}

class TimeScaleTest : public testing::Test {
protected:
    // The scale outlives a test, and TearDown also runs after a failed assertion, so later tests
    // start at normal speed again.
    void TearDown() override { platform::sim::SetTimeScale(1.0); }
};

TEST_F(TimeScaleTest, TickCountAccumulatesAcrossScaleChanges) {
    const uint64_t start = GetTickCount();
    platform::sim::SetTimeScale(1000.0);
    Sleep(3000); // three device seconds, three real milliseconds
    const uint64_t afterFast = GetTickCount();
    EXPECT_GE(afterFast, start + 3000);
    platform::sim::SetTimeScale(1.0);
    // Multiplying the whole elapsed real time by the current scale would make the count drop here
    // by about three thousand. The time gained at the old scale has to be kept when the scale
    // changes.
    EXPECT_GE(GetTickCount(), afterFast); // never runs backwards
}

TEST_F(TimeScaleTest, DeviceToRealDividesByTheScale) {
    platform::sim::SetTimeScale(100.0);
    // At scale 100 a device second lasts 1000 / 100 = 10 real milliseconds.
    EXPECT_EQ(platform::sim::DeviceToReal(1000), std::chrono::milliseconds(10));
    EXPECT_EQ(platform::sim::GetTimeScale(), 100.0);
    // The scale is a divisor, so zero cannot be used, and a negative one would turn time around.
    // Both leave the 100 in place.
    platform::sim::SetTimeScale(0.0);  // ignored
    platform::sim::SetTimeScale(-5.0); // ignored
    EXPECT_EQ(platform::sim::GetTimeScale(), 100.0);
    platform::sim::SetTimeScale(1.0);
    EXPECT_EQ(platform::sim::DeviceToReal(1500), std::chrono::milliseconds(1500));
}

} // namespace
