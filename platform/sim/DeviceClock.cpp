// The device clock: the scaled tick count accumulates device time across scale
// changes so that it never jumps or runs backwards; a manual clock replaces it
// while a test holds one, and then counts which device threads wait.
#include "platform/sim/DeviceClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a waiter looks again under a manual clock, where only an advance
// moves the time.
constexpr auto kManualPoll = std::chrono::milliseconds(1);

struct WaitEntry {
    WaitKind kind;
    std::optional<uint64_t> deadline;
    uint64_t since; // the activity count when the wait began
};

struct ClockState {
    std::mutex mutex;
    std::condition_variable timeMoved; // sleepers of a manual clock
    std::condition_variable changed;   // waits begun or ended, activity
    double scale = 1.0;
    SteadyClock::time_point anchorReal = SteadyClock::now();
    double anchorDeviceMs = 0.0; // device time at anchorReal
    bool manual = false;
    uint64_t manualNow = 0;
    int deviceThreads = 0;
    uint64_t activity = 0;
    std::map<uint64_t, WaitEntry> waits; // by id
    uint64_t nextWaitId = 1;
};

ClockState& State() {
    static ClockState state;
    return state;
}

thread_local bool t_deviceThread = false;

double ScaledMsAt(const ClockState& state, SteadyClock::time_point now) {
    const std::chrono::duration<double, std::milli> real = now - state.anchorReal;
    return state.anchorDeviceMs + real.count() * state.scale;
}

// Caller holds the lock.
uint64_t NowLocked(const ClockState& state) {
    if (state.manual) {
        return state.manualNow;
    }
    const double ms = ScaledMsAt(state, SteadyClock::now());
    return ms <= 0.0 ? 0 : static_cast<uint64_t>(ms);
}

// A wait counts while it is not due and no activity came after it began.
bool WaitingLocked(const ClockState& state, const WaitEntry& wait) {
    if (wait.deadline && *wait.deadline <= state.manualNow) {
        return false;
    }
    return wait.kind == WaitKind::Timed || wait.since == state.activity;
}

bool IdleLocked(const ClockState& state) {
    const auto waiting =
        std::count_if(state.waits.begin(), state.waits.end(),
                      [&](const auto& entry) { return WaitingLocked(state, entry.second); });
    return waiting >= state.deviceThreads;
}

void AdvanceLocked(ClockState& state, uint64_t milliseconds) {
    state.manualNow += milliseconds;
    ++state.activity;
    state.timeMoved.notify_all();
    state.changed.notify_all();
}

} // namespace

uint64_t DeviceNow() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return NowLocked(state);
}

void SetTimeScale(double scale) {
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return; // a scale must be a positive number; anything else changes nothing
    }
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    const SteadyClock::time_point now = SteadyClock::now();
    if (!state.manual) {
        state.anchorDeviceMs = ScaledMsAt(state, now);
    }
    state.anchorReal = now;
    state.scale = scale;
}

double GetTimeScale() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return state.scale;
}

SteadyClock::duration DeviceToReal(uint64_t milliseconds) {
    double scale = 1.0;
    {
        ClockState& state = State();
        std::lock_guard lock(state.mutex);
        if (state.manual) {
            return std::min<SteadyClock::duration>(kManualPoll,
                                                   std::chrono::milliseconds(milliseconds));
        }
        scale = state.scale;
    }
    const double realNs = static_cast<double>(milliseconds) * 1e6 / scale;
    // Rounded up, so that a wait of device time is never cut short; bounded so
    // that a huge wait cannot overflow the clock's arithmetic.
    constexpr double kMaxNs = 1e17; // about three years
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(std::min(realNs, kMaxNs)))));
}

std::chrono::milliseconds EventPoll(std::chrono::milliseconds usual) {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return state.manual ? std::min(usual, kManualPoll) : usual;
}

void SleepDeviceTime(uint32_t milliseconds) {
    ClockState& state = State();
    uint64_t deadline = 0;
    {
        std::lock_guard lock(state.mutex);
        if (state.manual) {
            deadline = state.manualNow + milliseconds;
        }
    }
    if (deadline == 0) {
        std::this_thread::sleep_for(DeviceToReal(milliseconds));
        return;
    }
    const IdleWait wait(WaitKind::Timed, deadline);
    std::unique_lock lock(state.mutex); // released before the wait's end is counted
    // Ends early when the manual clock is removed: the rest passes in real time.
    state.timeMoved.wait(lock, [&] { return !state.manual || state.manualNow >= deadline; });
}

DeviceThread::DeviceThread() {
    CountDeviceThread();
    AdoptCountedDeviceThread();
}

DeviceThread::~DeviceThread() {
    EndDeviceThread();
}

void CountDeviceThread() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    ++state.deviceThreads;
    state.changed.notify_all();
}

void AdoptCountedDeviceThread() {
    t_deviceThread = true;
}

void EndDeviceThread() {
    if (!t_deviceThread) {
        return;
    }
    t_deviceThread = false;
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    --state.deviceThreads;
    ++state.activity;
    state.changed.notify_all();
}

void UncountDeviceThread() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    --state.deviceThreads;
    state.changed.notify_all();
}

IdleWait::IdleWait(WaitKind kind, std::optional<uint64_t> deadline) {
    if (!t_deviceThread) {
        return;
    }
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    id_ = state.nextWaitId++;
    state.waits.emplace(id_, WaitEntry{kind, deadline, state.activity});
    state.changed.notify_all();
}

IdleWait::~IdleWait() {
    if (id_ == 0) {
        return;
    }
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    state.waits.erase(id_);
    state.changed.notify_all();
}

void NoteActivity() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    ++state.activity;
    state.changed.notify_all();
}

bool ManualClockInstalled() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return state.manual;
}

ManualClock::ManualClock() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    state.manualNow = NowLocked(state);
    state.manual = true;
}

ManualClock::~ManualClock() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    state.anchorDeviceMs = static_cast<double>(state.manualNow);
    state.anchorReal = SteadyClock::now();
    state.manual = false;
    state.timeMoved.notify_all();
}

uint64_t ManualClock::Now() const {
    return DeviceNow();
}

void ManualClock::Advance(uint64_t milliseconds) {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    AdvanceLocked(state, milliseconds);
}

bool ManualClock::WaitUntilIdle(std::chrono::milliseconds limit) const {
    ClockState& state = State();
    std::unique_lock lock(state.mutex);
    // Looks again every poll as well: an Event wait that saw activity counts
    // again only once its thread waits anew, which it does without a notice.
    const auto until = SteadyClock::now() + limit;
    while (!IdleLocked(state)) {
        if (SteadyClock::now() >= until) {
            return false;
        }
        state.changed.wait_for(lock, kManualPoll);
    }
    return true;
}

std::optional<uint64_t> ManualClock::NextDeadline() const {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    std::optional<uint64_t> next;
    for (const auto& [id, wait] : state.waits) {
        if (wait.deadline && (!next || *wait.deadline < *next)) {
            next = wait.deadline;
        }
    }
    return next;
}

bool ManualClock::AdvanceToNextDeadline(std::optional<uint64_t> limit) {
    std::optional<uint64_t> next = NextDeadline();
    if (limit && (!next || *limit < *next)) {
        next = limit;
    }
    if (!next) {
        return false;
    }
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    AdvanceLocked(state, *next > state.manualNow ? *next - state.manualNow : 0);
    return true;
}

struct AutoAdvance::State {
    std::atomic<bool> stop{false};
    std::thread thread;
};

AutoAdvance::AutoAdvance(ManualClock& clock, AtRest atRest) : state_(std::make_unique<State>()) {
    state_->thread = std::thread([this, &clock, atRest = std::move(atRest)] {
        while (!state_->stop) {
            if (!clock.WaitUntilIdle(std::chrono::milliseconds(20))) {
                continue;
            }
            const std::optional<uint64_t> wanted = atRest ? atRest() : std::nullopt;
            if (!clock.WaitUntilIdle(std::chrono::milliseconds(0)) ||
                !clock.AdvanceToNextDeadline(wanted)) {
                // Busy again, or nothing due: only the test (or a stop) moves on.
                std::this_thread::sleep_for(kManualPoll);
            }
        }
    });
}

AutoAdvance::~AutoAdvance() {
    state_->stop = true;
    state_->thread.join();
}

} // namespace platform::sim
