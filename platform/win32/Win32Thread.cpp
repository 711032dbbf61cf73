// Handles, the last error, threads and the named mutex on Windows.
#include <memory>
#include <string>

#include "platform/Thread.h"
#include "platform/Types.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/Win32Run.h"

namespace platform {

namespace {

// What a new thread runs: the platform's procedure is not a Windows one.
struct ThreadStartRecord {
    ThreadProc proc;
    void* argument;
};

DWORD WINAPI ThreadTrampoline(void* parameter) {
    std::unique_ptr<ThreadStartRecord> record(static_cast<ThreadStartRecord*>(parameter));
    return record->proc(record->argument);
}

} // namespace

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

Handle CreateThread(ThreadProc proc, void* argument, ThreadStart start) {
    if (proc == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto record = std::make_unique<ThreadStartRecord>(ThreadStartRecord{proc, argument});
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadTrampoline, record.get(),
                                   start == ThreadStart::Suspended ? CREATE_SUSPENDED : 0, nullptr);
    if (thread == nullptr) {
        return nullptr;
    }
    record.release(); // the thread owns it now
    return win32::AdoptHandle(thread);
}

bool ResumeThread(Handle thread) {
    HANDLE native = win32::NativeOf(thread);
    return native != nullptr && ::ResumeThread(native) != static_cast<DWORD>(-1);
}

bool WaitForThread(Handle thread, uint32_t timeoutMs) {
    HANDLE native = win32::NativeOf(thread);
    if (native == nullptr) {
        return true;
    }
    return ::WaitForSingleObject(native, win32::RealMilliseconds(timeoutMs)) == WAIT_OBJECT_0;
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
