// A run of the upgrader on a simulated device. Each back end provides the
// run's start and end, the pointer input and the screen's pixels; the reboot
// request and the program's main are the same for every back end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/sim/PointerEvent.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::sim {

// --- Provided by the back end.

// Sets up the device, the display, the end on a signal and the touch script.
// False with `error` set when the run cannot start.
bool StartRun(const RunOptions& options, std::string& error);

// Writes the result record and the last events (with `reason` when the run
// could not start), saves the last screenshot, and ends the process at once
// with `exitCode`.
[[noreturn]] void EndRun(RunEnd end, int exitCode, const std::string& reason = {});

// Pointer input from a display, a script or a test: posted to the topmost
// visible window of the program as its pointer messages.
void PostPointerEvent(PointerEvent event, int32_t x, int32_t y);

// The screen's pixels (kScreenWidth x kScreenHeight, 0x00RRGGBB, top row first).
bool ReadScreen(std::vector<uint32_t>& pixels);

// Why a run with --display window cannot start, for every back end:
// "cannot open a window display: <why>; set DISPLAY or use --display headless".
std::string NoWindowDisplay(const std::string& why);

// --- The same for every back end (DeviceRun.cpp).

// The device's reboot request: logs "reboot requested" and ends the run with
// status 0, or calls the handler a test installed instead.
void RequestReboot();
void SetRebootHandler(std::function<void()> handler); // empty: end the run

// The upgrader program: what main() hands over.
struct UpgraderProgram {
    int32_t (*entry)() = nullptr; // the device program's entry, run once the run started
    Rect okButton{};              // where --answer taps
    Rect noButton{};
};

// Parses the command line (--help, errors: status 2), starts the run, runs the
// entry and ends the run with its status; never returns but for --help and a
// bad command line.
int RunUpgraderProgram(int argc, char** argv, const UpgraderProgram& program);

} // namespace platform::sim
