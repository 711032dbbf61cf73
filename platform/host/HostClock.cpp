// The platform clock on the host: sleeps and the tick count in device time
// (platform/sim/DeviceClock.h), calendar time from the host's clock and TZ.
#include "platform/Clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/host/HostClock.h"
#include "platform/sim/DeviceClock.h"

namespace platform {

namespace {

// File times: 100-ns units. Days are counted from 1601-01-01 (a Monday), on the
// proleptic Gregorian calendar.
constexpr uint64_t kUnitsPerMillisecond = 10000;
constexpr uint64_t kMsPerDay = 86400000;
// 369 years of 365 days plus 89 leap days (92 multiples of four, less 1700, 1800 and 1900).
constexpr int64_t kDaysFrom1601To1970 = 134774;
// The same span in 100-ns units: 134774 days * 86400 s * 10000000.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
// The last whole year a signed 64-bit file time covers; INT64_MAX itself falls within 30828.
constexpr uint16_t kMaxYear = 30827;

bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to be 1 to 12, since it indexes the table.
int DaysInMonth(int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first: year -1 gives era
    // -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61 and
    // so on.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself: era 4, day of era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The civil date of a count of days since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term keeps day 146096, the final
    // day of an era, in year 399 instead of starting a year 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The month counted from March, by the inverse of the formula in DaysFromCivil: day of year 31
    // gives month 1, and so 1 April.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

void Sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == 0xFFFFFFFF) {
        // The platform's "infinite" wait never returns.
        const sim::IdleWait forever(sim::WaitKind::Timed, std::nullopt);
        // The loop keeps `forever` in scope for the whole wait, however many day-long sleeps it
        // takes.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    sim::SleepDeviceTime(milliseconds);
}

uint64_t GetTickCount() {
    return sim::DeviceNow();
}

SystemTime GetLocalTime() {
    timespec now{};
    // Seconds and milliseconds come from one reading, so they belong to the same moment.
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    SystemTime time;
    time.year = static_cast<uint16_t>(local.tm_year + 1900);
    time.month = static_cast<uint16_t>(local.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.day = static_cast<uint16_t>(local.tm_mday);
    time.hour = static_cast<uint16_t>(local.tm_hour);
    time.minute = static_cast<uint16_t>(local.tm_min);
    time.second = static_cast<uint16_t>(std::min(local.tm_sec, 59)); // no leap second
    time.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
}

bool SystemTimeToFileTime(const SystemTime& time, FileTime& out) {
    // The month is tested before DaysInMonth uses it as an index. The day of the week is not
    // looked at, and `out` is left alone on failure.
    if (time.year < 1601 || time.year > kMaxYear || time.month < 1 || time.month > 12 ||
        time.day < 1 || time.day > DaysInMonth(time.year, time.month) || time.hour > 23 ||
        time.minute > 59 || time.second > 59 || time.milliseconds > 999) {
        return false;
    }
    // Never negative, because the year is at least 1601: 1601-01-01 gives -134774 + 134774 = 0.
    const int64_t days = DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
    const uint64_t ms = static_cast<uint64_t>(days) * kMsPerDay +
                        ((time.hour * 60ull + time.minute) * 60ull + time.second) * 1000ull +
                        time.milliseconds;
    out = ToFileTime(ms * kUnitsPerMillisecond);
    return true;
}

} // namespace platform

namespace platform::host {

bool FileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    const uint64_t value = ToUint64(time);
    if (value > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    // Anything below a millisecond is dropped here, so only whole milliseconds survive a round
    // trip.
    const uint64_t totalMs = value / kUnitsPerMillisecond;
    const uint64_t days = totalMs / kMsPerDay;
    uint64_t msOfDay = totalMs % kMsPerDay;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(static_cast<int64_t>(days) - kDaysFrom1601To1970, year, month, day);
    // Catches the file times in 30828 that pass the INT64_MAX test, before anything is written to
    // `out`.
    if (year > kMaxYear) {
        return false;
    }
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    out.milliseconds = static_cast<uint16_t>(msOfDay % 1000);
    msOfDay /= 1000;
    out.second = static_cast<uint16_t>(msOfDay % 60);
    msOfDay /= 60;
    out.minute = static_cast<uint16_t>(msOfDay % 60);
    out.hour = static_cast<uint16_t>(msOfDay / 60);
    return true;
}

} // namespace platform::host

namespace platform {

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
    const uint64_t value = ToUint64(local);
    if (value > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    // The local wall-clock time as if it were UTC, split into calendar fields.
    const int64_t relative = static_cast<int64_t>(value) - kFileTimeUnixEpoch;
    int64_t seconds = relative / 10000000;
    int64_t fraction = relative % 10000000;
    // Before 1970 the remainder is negative, so this rounds down: a relative time of -1 becomes
    // second -1 with fraction 9999999.
    if (fraction < 0) {
        --seconds;
        fraction += 10000000;
    }
    const time_t wall = static_cast<time_t>(seconds);
    tm fields{};
    if (gmtime_r(&wall, &fields) == nullptr) {
        return false;
    }
    // mktime reads those fields as local time, with the zone's offset (and
    // daylight saving) of that moment.
    fields.tm_isdst = -1;
    // mktime also returns -1 for the valid second just before 1970, so only errno tells that from
    // a failure; an old value must not be left in it.
    errno = 0;
    const time_t real = mktime(&fields);
    if (real == static_cast<time_t>(-1) && errno != 0) {
        return false;
    }
    // UTC minus local time: where the zone is two hours ahead, 12:00 on the wall is 10:00 UTC and
    // the offset is -7200.
    const int64_t offsetSeconds = static_cast<int64_t>(real) - seconds;
    // Shifting the original value, not the whole seconds, carries the part below a second over
    // unchanged.
    const int64_t result = static_cast<int64_t>(value) + offsetSeconds * 10000000;
    // A local time in the first hours of 1601 can lie before the start of file times once it is
    // converted.
    if (result < 0) {
        return false;
    }
    utc = ToFileTime(static_cast<uint64_t>(result));
    return true;
}

} // namespace platform
