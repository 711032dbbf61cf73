// A run of the upgrader on Windows (under Wine here): the simulated device, the
// display, Ctrl-C, the reboot request and the end of the process, with the
// command line and records of the Linux build.
#pragma once

#include <functional>
#include <string>

#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::win32 {

using sim::RunEnd;
using sim::RunOptions;

// A name of the session-wide namespace (a named mutex) for this device: the
// name followed by the device folder, so that two devices never share it.
std::wstring DeviceQualifiedName(const wchar_t* name);

// Sets up the device, the display and the touch script. False with `error` set
// when the run cannot start.
bool StartRun(const RunOptions& options, std::string& error);

// Writes the result record and the last events (with `reason` when the run
// could not start), saves the last screenshot, and ends the process at once
// with `exitCode`.
[[noreturn]] void EndRun(RunEnd end, int exitCode, const std::string& reason = {});

// The device's reboot request: logs "reboot requested" and ends the run with
// status 0, or calls the handler a test installed instead.
void RequestReboot();
void SetRebootHandler(std::function<void()> handler); // empty: end the run

} // namespace platform::win32
