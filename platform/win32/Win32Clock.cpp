// The clock on Windows. Device time is the simulated device's (platform/sim),
// which --time-scale runs faster; every wait hands Windows the real duration.
#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/sim/DeviceClock.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

namespace win32 {

DWORD RealMilliseconds(uint32_t deviceMs) {
    if (deviceMs == INFINITE) {
        return INFINITE;
    }
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(sim::DeviceToReal(deviceMs));
    const auto count = real.count();
    // A device wait of at least a millisecond stays one (a zero period would
    // be a busy timer).
    if (count <= 0) {
        return deviceMs == 0 ? 0 : 1;
    }
    constexpr int64_t kLongest = INFINITE - 1;
    return static_cast<DWORD>(std::min<int64_t>(count, kLongest));
}

} // namespace win32

void Sleep(uint32_t milliseconds) {
    if (milliseconds == INFINITE) {
        // The platform's "infinite" wait never returns.
        const sim::IdleWait forever(sim::WaitKind::Timed, std::nullopt);
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
    if (milliseconds != 0 && sim::ManualClockInstalled()) {
        sim::SleepDeviceTime(milliseconds); // until the manual clock is that far
        return;
    }
    ::Sleep(win32::RealMilliseconds(milliseconds));
}

uint64_t GetTickCount() {
    return sim::DeviceNow();
}

SystemTime GetLocalTime() {
    SYSTEMTIME native{};
    ::GetLocalTime(&native);
    return SystemTime{native.wYear, native.wMonth,  native.wDayOfWeek, native.wDay,
                      native.wHour, native.wMinute, native.wSecond,    native.wMilliseconds};
}

bool SystemTimeToFileTime(const SystemTime& time, FileTime& out) {
    const SYSTEMTIME native{time.year, time.month,  time.dayOfWeek, time.day,
                            time.hour, time.minute, time.second,    time.milliseconds};
    FILETIME result{};
    if (::SystemTimeToFileTime(&native, &result) == FALSE) {
        return false;
    }
    out = FileTime{result.dwLowDateTime, result.dwHighDateTime};
    return true;
}

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
    const FILETIME native{local.low, local.high};
    FILETIME result{};
    if (::LocalFileTimeToFileTime(&native, &result) == FALSE) {
        return false;
    }
    utc = FileTime{result.dwLowDateTime, result.dwHighDateTime};
    return true;
}

} // namespace platform
