// Threads on the host: std::thread underneath, detached, with a start gate so
// that a thread can be created suspended and resumed once its handle is stored.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/host/HostErrors.h"
#include "platform/host/HostThread.h"
#include "platform/sim/DeviceClock.h"

namespace platform {

namespace {

struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool ended = false;
};

struct ThreadObject final : KernelObject {
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
};

std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

ThreadObject* AsThread(Handle handle) {
    return IsOpenHandle(handle) ? dynamic_cast<ThreadObject*>(handle) : nullptr;
}

} // namespace

Handle CreateThread(ThreadProc proc, void* argument, ThreadStart start) {
    if (proc == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto object = std::make_unique<ThreadObject>();
    object->state->released = start == ThreadStart::Running;
    // A running thread is one of the device's threads from here on, so that its
    // creator cannot look idle to a manual clock before the thread counts.
    if (object->state->released) {
        sim::CountDeviceThread();
    }
    try {
        std::thread([state = object->state, proc, argument] {
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->released; });
            }
            sim::AdoptCountedDeviceThread();
            proc(argument);
            {
                std::lock_guard lock(state->mutex);
                state->ended = true;
                state->changed.notify_all();
            }
            sim::EndDeviceThread(); // notes the end as activity for the waiters
        }).detach();
    } catch (const std::system_error&) {
        if (object->state->released) {
            sim::UncountDeviceThread();
        }
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    return object.release();
}

bool ResumeThread(Handle thread) {
    ThreadObject* object = AsThread(thread);
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    std::lock_guard lock(object->state->mutex);
    if (!object->state->released) {
        sim::CountDeviceThread();
    }
    object->state->released = true;
    object->state->changed.notify_all();
    return true;
}

bool WaitForThread(Handle thread, uint32_t timeoutMs) {
    ThreadObject* object = AsThread(thread);
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    std::unique_lock lock(object->state->mutex);
    std::optional<uint64_t> deadline;
    if (timeoutMs != kInfinite) {
        deadline = sim::DeviceNow() + timeoutMs;
    }
    // Looks again now and then: under a manual clock the waiting thread must
    // count as waiting again after any activity.
    while (!object->state->ended) {
        const uint64_t now = sim::DeviceNow();
        if (deadline && now >= *deadline) {
            return false;
        }
        const sim::IdleWait idle(sim::WaitKind::Event, deadline);
        auto wait =
            std::chrono::steady_clock::duration(sim::EventPoll(std::chrono::milliseconds(50)));
        if (deadline) {
            wait = std::min(wait, sim::DeviceToReal(*deadline - now));
        }
        object->state->changed.wait_for(lock, wait);
    }
    return true;
}

bool host::ThreadHasEnded(Handle thread) {
    ThreadObject* object = AsThread(thread);
    if (object == nullptr) {
        return true;
    }
    std::lock_guard lock(object->state->mutex);
    return object->state->ended;
}

uint32_t GetCurrentThreadId() {
    if (t_threadId == 0) {
        t_threadId = g_nextThreadId.fetch_add(1);
    }
    return t_threadId;
}

} // namespace platform
