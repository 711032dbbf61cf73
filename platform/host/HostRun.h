// A run of the upgrader on the host: the simulated device, the display, signal
// handling, and how the process ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::host {

class Display;
using sim::RunEnd;
using sim::RunOptions;

// The window display is linked only into programs that can show one; such a
// program's entry installs its maker before StartRun.
using DisplayMaker = std::unique_ptr<Display> (*)(const std::filesystem::path& screenshotDir);
void SetWindowDisplayMaker(DisplayMaker maker);

// Sets up the host for the device: folder, settings, clock, log, display, result
// record, signal handling, touch script. False with `error` set when it cannot.
bool StartRun(const RunOptions& options, std::string& error);

// Writes the result record and the last events (with `reason` when the run
// could not start), saves the last screenshot, and ends the process at once
// with `exitCode`.
[[noreturn]] void EndRun(RunEnd end, int exitCode, const std::string& reason = {});

// The device's reboot request: logs "reboot requested" and ends the run with
// status 0, or calls the handler a test installed instead.
void RequestReboot();
void SetRebootHandler(std::function<void()> handler); // empty: end the run

} // namespace platform::host
