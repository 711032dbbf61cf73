// The waits of the device's threads on Windows, in device time.
//
// A manual clock (platform/sim) moves only when every device thread waits, so
// each wait of the back end is registered with it, and everything that wakes a
// waiter notes activity while holding the lock the waiter looks under. The
// message waits look at the thread's queue with GetQueueStatus under that lock
// and then wait in MsgWaitForMultipleObjects, which also wakes for messages
// other threads send (they are handled by peeking).
//
// Windows' own timers run in real time; under a manual clock the back end keeps
// the timers itself and posts WM_TIMER when one comes due and the queue is
// empty, as Windows makes its timer messages only for an empty queue.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sim/DeviceClock.h"
#include "platform/win32/Win32Internal.h"

namespace platform::win32 {

namespace {

struct DeviceTimer {
    DWORD thread = 0; // the window's thread, whose queue gets the messages
    uint32_t period = 0;
    uint64_t due = 0;
};

struct WaitState {
    std::mutex mutex;
    // Messages sent to a thread and not yet answered: while one is, that
    // thread counts as busy (it has the message to handle).
    std::map<DWORD, int> sendsInFlight;
    std::map<std::pair<HWND, uintptr_t>, DeviceTimer> timers; // under a manual clock
};

WaitState& State() {
    static WaitState state;
    return state;
}

// Posts the earliest due timer message of `thread`'s windows, or returns the
// earliest due time of them (none: no timer). Caller holds the lock.
bool PostDueTimerLocked(WaitState& state, DWORD thread, std::optional<uint64_t>& nextDue) {
    const uint64_t now = sim::DeviceNow();
    auto earliest = state.timers.end();
    for (auto it = state.timers.begin(); it != state.timers.end();) {
        if (!::IsWindow(it->first.first)) {
            it = state.timers.erase(it); // its window is gone, and its timers with it
            continue;
        }
        if (it->second.thread == thread &&
            (earliest == state.timers.end() || it->second.due < earliest->second.due)) {
            earliest = it;
        }
        ++it;
    }
    if (earliest == state.timers.end()) {
        nextDue.reset();
        return false;
    }
    DeviceTimer& timer = earliest->second;
    if (timer.due > now) {
        nextDue = timer.due;
        return false;
    }
    timer.due = std::max(timer.due + timer.period, now + 1);
    ::PostMessageW(earliest->first.first, WM_TIMER, earliest->first.second, 0);
    sim::NoteActivity();
    return true;
}

} // namespace

void NoteWake() {
    std::lock_guard lock(State().mutex);
    sim::NoteActivity();
}

bool PostAndNote(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(State().mutex);
    const BOOL posted = ::PostMessageW(window, message, wParam, lParam);
    sim::NoteActivity();
    return posted != FALSE;
}

LRESULT SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD receiver = ::GetWindowThreadProcessId(window, nullptr);
    if (receiver == 0 || receiver == ::GetCurrentThreadId()) {
        return ::SendMessageW(window, message, wParam, lParam);
    }
    WaitState& state = State();
    {
        std::lock_guard lock(state.mutex);
        ++state.sendsInFlight[receiver];
        sim::NoteActivity();
    }
    LRESULT result = 0;
    {
        // The sender waits without a deadline; the receiver counts as busy
        // until the answer is taken, so the time stands still meanwhile.
        const sim::IdleWait idle(sim::WaitKind::Timed, std::nullopt);
        result = ::SendMessageW(window, message, wParam, lParam);
    }
    std::lock_guard lock(state.mutex);
    if (--state.sendsInFlight[receiver] == 0) {
        state.sendsInFlight.erase(receiver);
    }
    sim::NoteActivity();
    return result;
}

bool SetDeviceTimer(HWND window, uintptr_t id, uint32_t periodMs) {
    if (!sim::ManualClockInstalled()) {
        return false;
    }
    const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    if (thread == 0) {
        return false;
    }
    WaitState& state = State();
    std::lock_guard lock(state.mutex);
    const uint32_t period = std::max<uint32_t>(periodMs, 1);
    state.timers[{window, id}] = DeviceTimer{thread, period, sim::DeviceNow() + period};
    sim::NoteActivity();
    return true;
}

bool KillDeviceTimer(HWND window, uintptr_t id) {
    WaitState& state = State();
    std::lock_guard lock(state.mutex);
    return state.timers.erase({window, id}) != 0;
}

bool WaitInDeviceTime(HANDLE object, const std::atomic<bool>* ended, DWORD wakeMask,
                      std::optional<uint64_t> deadline) {
    WaitState& state = State();
    const DWORD self = ::GetCurrentThreadId();
    for (;;) {
        std::optional<uint64_t> nextDue;
        std::optional<sim::IdleWait> idle;
        {
            std::unique_lock lock(state.mutex);
            if (HIWORD(::GetQueueStatus(wakeMask)) != 0) {
                // Something is in the queue; peeking handles the sent messages.
                lock.unlock();
                MSG msg;
                if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE &&
                    (wakeMask & QS_POSTMESSAGE) != 0) {
                    return false;
                }
                continue;
            }
            if ((wakeMask & QS_TIMER) != 0 && PostDueTimerLocked(state, self, nextDue)) {
                return false;
            }
            if (deadline && (!nextDue || *deadline < *nextDue)) {
                nextDue = deadline;
            }
            if (state.sendsInFlight.count(self) == 0) {
                idle.emplace(sim::WaitKind::Event, nextDue);
            }
        }
        // Looked at after the wait counts: a thread's end notes activity after
        // it sets `ended`, so the end cannot fall between the look and the wait.
        if (ended != nullptr && *ended) {
            idle.reset();
            ::WaitForSingleObject(object, INFINITE); // the thread is leaving
            return true;
        }
        const uint64_t now = sim::DeviceNow();
        if (deadline && now >= *deadline) {
            return false;
        }
        // Looks again now and then: under a manual clock a waiter that saw
        // activity must count as waiting anew.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            sim::EventPoll(std::chrono::milliseconds(50)));
        if (nextDue) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                      sim::DeviceToReal(*nextDue > now ? *nextDue - now : 0)));
        }
        const DWORD count = object != nullptr ? 1 : 0;
        const DWORD woke =
            ::MsgWaitForMultipleObjects(count, object != nullptr ? &object : nullptr, FALSE,
                                        static_cast<DWORD>(wait.count()), wakeMask);
        if (object != nullptr && woke == WAIT_OBJECT_0) {
            return true;
        }
        if (woke == WAIT_FAILED) {
            return object != nullptr; // a handle that cannot be waited for counts as ended
        }
    }
}

} // namespace platform::win32
