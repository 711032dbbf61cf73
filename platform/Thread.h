// Threads of the process.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

using ThreadProc = uint32_t (*)(void* argument);

enum class ThreadStart { Running, Suspended };

// Starts `proc(argument)` on a new thread, at once or after ResumeThread.
// Closing the handle does not stop the thread.
Handle CreateThread(ThreadProc proc, void* argument, ThreadStart start);
bool ResumeThread(Handle thread);

// Waits until the thread has ended; true when it has. A timeout of
// kInfinite waits for ever. The time is device time.
constexpr uint32_t kInfinite = 0xFFFFFFFF;
bool WaitForThread(Handle thread, uint32_t timeoutMs);

uint32_t GetCurrentThreadId();

// The named mutex. Sets kErrorAlreadyExists (and still returns a handle) when
// another holder of the name exists, as the platform does.
Handle CreateNamedMutex(const char16_t* name);

} // namespace platform
