// A run of the upgrader on a simulated device. Each back end provides the
// run's start and end, the topmost window and the screen's pixels; the reboot
// request, the pointer input and the program's main are the same for every
// back end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"
#include "platform/Types.h"
#include "platform/Window.h"
#include "platform/sim/PointerEvent.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::sim {

// --- Provided by the back end.

// Sets up the device, the display, the end on a signal and the touch script.
// An error when the run cannot start.
ErrorOr<void> StartRun(const RunOptions& options);

// Writes the result record and the last events (with `reason` when the run
// could not start), saves the last screenshot, and ends the process at once
// with `exitCode`.
[[noreturn]] void EndRun(RunEnd end, int exitCode, const std::string& reason = {});

// The topmost visible window of the program (the one the pointer reaches), or null.
WindowHandle TopmostVisibleWindow();

// The screen's pixels (kScreenWidth x kScreenHeight, 0x00RRGGBB, top row first).
bool ReadScreen(std::vector<uint32_t>& pixels);

// Why a run with --display window cannot start, for every back end:
// "cannot open a window display: <why>; set DISPLAY or use --display headless".
std::string NoWindowDisplay(const std::string& why);

// --- The same for every back end.

// Pointer input from a display, a script or a test: posted to the topmost
// visible window as the dialog's pointer messages (PointerInput.cpp).
void PostPointerEvent(PointerEvent event, int32_t x, int32_t y);

// The device's reboot request (RebootRequest.cpp): logs "reboot requested" and
// calls the reboot handler. The upgrader program's run installs one that ends
// the run with status 0, a test its own; without one (a process that runs no
// upgrader) the process ends at once with status 0, as the device restarts.
void RequestReboot();
void SetRebootHandler(std::function<void()> handler); // empty: none

// The upgrader program: what main() hands over.
struct UpgraderProgram {
    int32_t (*entry)() = nullptr; // the device program's entry, run once the run started
    Rect okButton{};              // where --answer taps
    Rect noButton{};
};

// Parses the command line (--help, errors: status 2), starts the run, runs the
// entry and ends the run with its status; never returns but for --help and a
// bad command line (DeviceRun.cpp).
int RunUpgraderProgram(int argc, char** argv, const UpgraderProgram& program);

} // namespace platform::sim
