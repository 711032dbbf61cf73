// The device clock: the tick count accumulates device time across scale changes
// so that it never jumps or runs backwards.
#include "platform/sim/DeviceClock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct ClockState {
    std::mutex mutex;
    double scale = 1.0;
    SteadyClock::time_point anchorReal = SteadyClock::now();
    double anchorDeviceMs = 0.0; // device time at anchorReal
};

ClockState& State() {
    static ClockState state;
    return state;
}

double DeviceMsAt(const ClockState& state, SteadyClock::time_point now) {
    const std::chrono::duration<double, std::milli> real = now - state.anchorReal;
    return state.anchorDeviceMs + real.count() * state.scale;
}

} // namespace

uint64_t DeviceNow() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    const double ms = DeviceMsAt(state, SteadyClock::now());
    return ms <= 0.0 ? 0 : static_cast<uint64_t>(ms);
}

void SetTimeScale(double scale) {
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return; // a scale must be a positive number; anything else changes nothing
    }
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    const SteadyClock::time_point now = SteadyClock::now();
    state.anchorDeviceMs = DeviceMsAt(state, now);
    state.anchorReal = now;
    state.scale = scale;
}

double GetTimeScale() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return state.scale;
}

SteadyClock::duration DeviceToReal(uint64_t milliseconds) {
    const double realNs = static_cast<double>(milliseconds) * 1e6 / GetTimeScale();
    // Rounded up, so that a wait of device time is never cut short; bounded so
    // that a huge wait cannot overflow the clock's arithmetic.
    constexpr double kMaxNs = 1e17; // about three years
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(std::min(realNs, kMaxNs)))));
}

} // namespace platform::sim
