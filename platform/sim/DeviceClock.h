// Device time on a host computer. Every sleep, wait and timer period of a back
// end is device time. By default it runs `scale` times faster than real time
// (--time-scale, default 1); a test can install a manual clock instead, whose
// time moves only when the test advances it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::sim {

// Device time runs `scale` times faster than real time. A scale that is not a
// positive finite number changes nothing.
void SetTimeScale(double scale);
double GetTimeScale();

// Milliseconds of device time since the process started; never runs backwards.
uint64_t DeviceNow();

// The real duration of `milliseconds` of device time (rounded up, bounded).
// Under a manual clock: a short poll, since only an advance moves the time.
std::chrono::steady_clock::duration DeviceToReal(uint64_t milliseconds);

// How long a wait for an event looks before it looks again: `usual`, or a
// short poll under a manual clock (so that a waiter counts as waiting again soon).
std::chrono::milliseconds EventPoll(std::chrono::milliseconds usual);

// Waits `milliseconds` of device time (a manual clock: until it is advanced that far).
void SleepDeviceTime(uint32_t milliseconds);

// --- The device's threads, so that a manual clock can tell when all of them
// wait. The back end counts the threads it runs for the program; a test counts
// the thread on which it runs the program's entry.

// Counts the calling thread as one of the device's threads while it lives.
class DeviceThread {
public:
    DeviceThread();
    ~DeviceThread();
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;
};
// For a thread counted before it runs (created by another thread, so that the
// creator cannot go idle before the new thread is counted) and released by
// itself at its end.
void CountDeviceThread();
void AdoptCountedDeviceThread(); // on the new thread, before it runs the program
void EndDeviceThread();          // the adopted thread ends
void UncountDeviceThread();      // a counted thread that never ran

// One wait of a device thread; the thread counts as waiting while it lasts.
// A Timed wait (a sleep) ends only with time; an Event wait also ends with any
// activity (NoteActivity), and counts as busy from then until the thread waits
// anew. `deadline`: the device time at which the wait ends by itself, if any.
// Create it while holding the lock that a waker takes before it notes activity.
enum class WaitKind { Timed, Event };
class IdleWait {
public:
    IdleWait(WaitKind kind, std::optional<uint64_t> deadline);
    ~IdleWait();
    IdleWait(const IdleWait&) = delete;
    IdleWait& operator=(const IdleWait&) = delete;

private:
    uint64_t id_ = 0; // 0: not a device thread's wait, not counted
};

// Something happened that a waiting thread may have to act on (a message posted
// or sent, a thread ended, a timer set).
void NoteActivity();

// True while a manual clock is installed.
bool ManualClockInstalled();

// Device time that stands still until the test advances it. While one is
// installed every back-end wait is in its time. Removing it returns to the
// scaled clock from where the manual one stood.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    uint64_t Now() const;
    void Advance(uint64_t milliseconds);

    // Waits, at most `limit` of real time, until every device thread waits and
    // none of them is due; false when the limit passed first.
    bool WaitUntilIdle(std::chrono::milliseconds limit) const;
    // The earliest deadline of the waits, if one has any.
    std::optional<uint64_t> NextDeadline() const;
    // Advances to the next deadline of the waits, or to `limit` when that comes
    // first; false (and nothing changes) when there is neither.
    bool AdvanceToNextDeadline(std::optional<uint64_t> limit = std::nullopt);
};

// Runs a manual clock on a thread of its own: whenever every device thread
// waits, it calls `atRest` (when given), then advances to the next deadline of
// the waits or to the one `atRest` returns, whichever comes first. The time
// thus moves as far as the device's own waits take it, however loaded the
// machine is.
class AutoAdvance {
public:
    using AtRest = std::function<std::optional<uint64_t>()>;
    explicit AutoAdvance(ManualClock& clock, AtRest atRest = nullptr);
    ~AutoAdvance(); // stops the thread
    AutoAdvance(const AutoAdvance&) = delete;
    AutoAdvance& operator=(const AutoAdvance&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::sim
