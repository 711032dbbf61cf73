// Device time on a host computer. Every sleep, wait and timer period of a back
// end is device time; by default it runs `scale` times faster than real time
// (--time-scale, default 1).
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::sim {

// Device time runs `scale` times faster than real time. A scale that is not a
// positive finite number changes nothing.
void SetTimeScale(double scale);
double GetTimeScale();

// Milliseconds of device time since the process started; never runs backwards.
uint64_t DeviceNow();

// The real duration of `milliseconds` of device time (rounded up, bounded).
std::chrono::steady_clock::duration DeviceToReal(uint64_t milliseconds);

} // namespace platform::sim
