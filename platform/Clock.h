// The platform clock. Every sleep and every timer period goes through it, in
// device time (which a host back end may run faster than real time).
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

// Waits at least `milliseconds` of device time.
void Sleep(uint32_t milliseconds);

// Milliseconds of device time since the process started.
uint64_t GetTickCount();

// Current local date and time.
SystemTime GetLocalTime();

// Calendar time to file time; false for an invalid date.
bool SystemTimeToFileTime(const SystemTime& time, FileTime& out);
// Treats `local` as local time and gives UTC.
bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc);

} // namespace platform
