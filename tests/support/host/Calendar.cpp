#include "tests/support/Calendar.h"

#include "platform/host/HostClock.h"

namespace qxtest {

bool FileTimeToCalendar(const platform::FileTime& time, platform::SystemTime& out) {
    return platform::host::FileTimeToSystemTime(time, out);
}

} // namespace qxtest
