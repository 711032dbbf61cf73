// A run of the upgrader on the host: the simulated device, signals, the
// display, the touch script, the reboot request and the end of the process.
#include "platform/host/gui/HostRun.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/Debug.h"
#include "platform/host/StopSignals.h"
#include "platform/host/gui/Display.h"
#include "platform/sim/FileFaults.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"

namespace platform::host {

namespace {

struct RunState {
    std::atomic<bool> ending{false};
    DisplayMaker windowDisplay = nullptr;
};

RunState& State() {
    static RunState state;
    return state;
}

// On SIGINT or SIGTERM (on the signal thread, so that the result record can be
// written outside a signal handler).
void EndOnStopSignal(int signal) {
    DebugPrintf(u"signal %d: ending the run\r\n", signal);
    // As a power cut would: the flash operation under way completes, no later
    // one happens, and only then is the result written.
    if (sim::SimulatedNand* chip = sim::InstalledSimulatedNand()) {
        chip->CutPower();
    }
    sim::CutFilePower();
    EndRun(RunEnd::Signal, 128 + signal);
}

} // namespace

void SetWindowDisplayMaker(DisplayMaker maker) {
    State().windowDisplay = maker;
}

namespace {

// A library that ends the process itself (Xlib when the connection to the X
// server is gone, as when the window is destroyed) still leaves the records.
// It runs before the static objects are destroyed (it is registered after the
// record is made), and the process then ends at once, as every run ends.
void FinishOnUnexpectedExit() {
    if (!State().ending.exchange(true)) {
        sim::FinishSimulatedDevice(RunEnd::Closed);
        std::fflush(stderr);
        _exit(1);
    }
}

} // namespace

} // namespace platform::host

namespace platform::sim {

using namespace host;

ErrorOr<void> StartRun(const RunOptions& options) {
    HandleStopSignals(&EndOnStopSignal);
    ErrorOr<std::unique_ptr<sim::TouchScript>> script = sim::StartSimulatedDevice(
        options, options.progressLine && isatty(STDERR_FILENO) == 1,
        // The power is gone: the process ends at once, as the device would stop.
        [] { EndRun(RunEnd::PowerCut, 99); });
    if (!script) {
        return script.Error();
    }
    std::atexit(&FinishOnUnexpectedExit);
    if (options.display == sim::DisplayKind::Window) {
        const DisplayMaker maker = State().windowDisplay;
        if (maker == nullptr) {
            return Error("this program has no window display");
        }
        ErrorOr<std::unique_ptr<Display>> display = maker(options.screenshotDir);
        if (!display) {
            return display.Error();
        }
        SetDisplay(display.Release());
    } else {
        SetDisplay(MakeHeadlessDisplay(options.screenshotDir));
    }
    if (script.Value()) {
        sim::TouchScript::Start(script.Release(), &PostPointerEvent);
    }
    return {};
}

void EndRun(RunEnd end, int exitCode, const std::string& reason) {
    auto& state = State();
    if (state.ending.exchange(true)) {
        // Another thread is ending the process already.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    sim::FinishSimulatedDevice(end, reason);
    CurrentDisplay().Finish();
    std::fflush(stderr);
    _exit(exitCode);
}

} // namespace platform::sim
