// File time back to calendar time, the way the system under the back end
// does it, to check the platform's conversions with a round trip (the product
// converts only the other way).
#pragma once

#include "platform/Types.h"

namespace qxtest {

// False past the calendar's range (tests/support/<back end>/).
bool FileTimeToCalendar(const platform::FileTime& time, platform::SystemTime& out);

} // namespace qxtest
