/*
 * Turns the first SIGINT or SIGTERM into an ordinary call on a detached thread.
 */
#include "platform/host/StopSignals.h"

#include <signal.h>

#include <thread>

namespace platform::host {

void HandleStopSignals(StopSignalHandler onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Must precede the thread, which inherits this mask; sigwait needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onSignal] {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) {
            onSignal(signal);
        }
    }).detach();
}

} // namespace platform::host
