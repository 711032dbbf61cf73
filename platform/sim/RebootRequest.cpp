// The device's reboot request, the same for every back end.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/Debug.h"
#include "platform/sim/DeviceRun.h"

namespace platform::sim {

namespace {

struct RebootState {
    std::mutex mutex;
    std::function<void()> handler;
};

RebootState& Reboot() {
    static RebootState state;
    return state;
}

} // namespace

void SetRebootHandler(std::function<void()> handler) {
    std::lock_guard lock(Reboot().mutex);
    Reboot().handler = std::move(handler);
}

void RequestReboot() {
    DebugPrintf(u"reboot requested\r\n");
    std::function<void()> handler;
    {
        std::lock_guard lock(Reboot().mutex);
        handler = Reboot().handler;
    }
    if (handler) {
        handler();
        return;
    }
    // No run to end (a tool, a test): the process ends as the device restarts.
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace platform::sim
