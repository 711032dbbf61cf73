#include "tests/support/Calendar.h"

#include <windows.h>

namespace qxtest {

bool FileTimeToCalendar(const platform::FileTime& time, platform::SystemTime& out) {
    const FILETIME native{time.low, time.high};
    SYSTEMTIME calendar{};
    if (::FileTimeToSystemTime(&native, &calendar) == FALSE) {
        return false;
    }
    out.year = calendar.wYear;
    out.month = calendar.wMonth;
    out.dayOfWeek = calendar.wDayOfWeek;
    out.day = calendar.wDay;
    out.hour = calendar.wHour;
    out.minute = calendar.wMinute;
    out.second = calendar.wSecond;
    out.milliseconds = calendar.wMilliseconds;
    return true;
}

} // namespace qxtest
