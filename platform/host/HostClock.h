// Host-only parts of the clock, for tests.
#pragma once

#include "platform/Types.h"

namespace platform::host {

// File time to calendar time; false past the calendar's range. The product
// converts only the other way; tests use this to check the round trip.
bool FileTimeToSystemTime(const FileTime& time, SystemTime& out);

} // namespace platform::host
