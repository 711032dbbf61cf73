// Handles, the last error, threads and the named mutex on Windows.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Thread.h"
#include "platform/Types.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/LastError.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/Win32Run.h"

namespace platform {

namespace {

// A thread the back end started: its Windows handle, and whether it has been
// let run and has ended (for the device's count of threads, platform/sim).
struct ThreadState {
    std::atomic<bool> released{false};
    std::atomic<bool> ended{false};
};

class ThreadHandle final : public win32::NativeHandle {
public:
    ThreadHandle(HANDLE thread, std::shared_ptr<ThreadState> state)
        : NativeHandle(thread), state_(std::move(state)) {}
    ThreadState& State() const { return *state_; }

private:
    std::shared_ptr<ThreadState> state_;
};

ThreadHandle* AsThread(Handle handle) {
    return IsOpenHandle(handle) ? dynamic_cast<ThreadHandle*>(handle) : nullptr;
}

// What a new thread runs: the platform's procedure is not a Windows one.
struct ThreadStartRecord {
    ThreadProc proc;
    void* argument;
    std::shared_ptr<ThreadState> state;
};

DWORD WINAPI ThreadTrampoline(void* parameter) {
    std::unique_ptr<ThreadStartRecord> record(static_cast<ThreadStartRecord*>(parameter));
    sim::AdoptCountedDeviceThread();
    const DWORD result = record->proc(record->argument);
    record->state->ended = true;
    sim::EndDeviceThread(); // notes the end as activity for the waiters
    return result;
}

} // namespace

namespace win32 {

const std::atomic<bool>* ThreadEndedFlag(Handle thread) {
    const ThreadHandle* handle = AsThread(thread);
    return handle != nullptr ? &handle->State().ended : nullptr;
}

} // namespace win32

bool CloseHandle(Handle handle) {
    if (!IsOpenHandle(handle)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Every platform handle is a kernel object of the back end; its destructor
    // closes the Windows handle it owns.
    delete handle;
    return true;
}

// The platform's error codes are Windows' own.
uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t error) {
    ::SetLastError(error);
}

Handle CreateThread(ThreadProc proc, void* argument, ThreadStart start) {
    if (proc == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    auto record = std::make_unique<ThreadStartRecord>(ThreadStartRecord{proc, argument, state});
    // A running thread is one of the device's threads from here on, so that its
    // creator cannot look idle to a manual clock before the thread counts.
    const bool running = start == ThreadStart::Running;
    state->released = running;
    if (running) {
        sim::CountDeviceThread();
    }
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadTrampoline, record.get(),
                                   running ? 0 : CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        if (running) {
            sim::UncountDeviceThread();
        }
        return nullptr;
    }
    record.release(); // the thread owns it now
    try {
        return std::make_unique<ThreadHandle>(thread, std::move(state)).release();
    } catch (...) {
        ::CloseHandle(thread);
        throw;
    }
}

bool ResumeThread(Handle thread) {
    ThreadHandle* handle = AsThread(thread);
    HANDLE native = win32::NativeOf(thread);
    if (native == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (handle != nullptr && !handle->State().released.exchange(true)) {
        sim::CountDeviceThread();
    }
    return ::ResumeThread(native) != static_cast<DWORD>(-1);
}

bool WaitForThread(Handle thread, uint32_t timeoutMs) {
    HANDLE native = win32::NativeOf(thread);
    if (native == nullptr) {
        return true;
    }
    std::optional<uint64_t> deadline;
    if (timeoutMs != kInfinite) {
        deadline = sim::DeviceNow() + timeoutMs;
    }
    // No messages: only the thread's end or the time ends this wait.
    return win32::WaitInDeviceTime(native, win32::ThreadEndedFlag(thread), 0, deadline);
}

uint32_t GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

Handle CreateNamedMutex(const char16_t* name) {
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Windows' names are one per session, but each simulated device is a device
    // of its own: the name is qualified by the device folder.
    const std::wstring qualified = win32::DeviceQualifiedName(win32::Wide(name));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, qualified.c_str());
    if (mutex == nullptr) {
        return nullptr;
    }
    const DWORD error = ::GetLastError(); // ERROR_ALREADY_EXISTS when another holds it
    Handle handle = win32::AdoptHandle(mutex);
    ::SetLastError(error);
    return handle;
}

} // namespace platform
