// The platform clock. Every sleep and every timer period goes through it, so
// that the host can run device time faster (--time-scale).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Types.h"

namespace platform {

// Waits at least `milliseconds` of device time.
void Sleep(uint32_t milliseconds);

// Milliseconds of device time since the process started.
uint64_t GetTickCount();

// Device time runs `scale` times faster than real time (default 1).
void SetTimeScale(double scale);
double GetTimeScale();

// The real duration of `milliseconds` of device time.
std::chrono::steady_clock::duration DeviceToReal(uint64_t milliseconds);

// Current local date and time (the host's TZ).
SystemTime GetLocalTime();

// Calendar time to file time; false for an invalid date.
bool SystemTimeToFileTime(const SystemTime& time, FileTime& out);
bool FileTimeToSystemTime(const FileTime& time, SystemTime& out);
// Treats `local` as local time and gives UTC.
bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc);

} // namespace platform
