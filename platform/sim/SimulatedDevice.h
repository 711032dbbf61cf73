// The simulated device of a run, set up and finished the same way by every
// back end: the run record, the device folder and its settings, the clock, the
// log file, the touch script and the NAND chip.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ErrorOr.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/TouchScript.h"

namespace platform::sim {

// The device folder's own entries: the file system's root, the raw NAND chip,
// the host settings and the run-time state (the single-instance lock).
inline constexpr char kDeviceFsFolder[] = "fs";
inline constexpr char kDeviceImageFile[] = "nand.img";
inline constexpr char kDeviceConfigFile[] = "device.conf";
inline constexpr char kDeviceRunFolder[] = "run";

// Error: the run could not start (its reason goes into the record); Closed: the
// window was closed.
enum class RunEnd { Reboot, Exit, Signal, PowerCut, Error, Closed };
// The record's name of an end: "reboot", "exit", "signal", "power-cut", "error", "closed".
const char* RunEndName(RunEnd end);

// Sets the device up for `options`. `progressLine`: the terminal's progress line
// is wanted. `powerCutAction` is what a power cut of the chip does (the back end
// ends the process). Gives the touch script, when the options name one or ask
// for answers (else null), for the back end to start once its display is up.
// An error when the device cannot start; the record is started first, so that
// FinishSimulatedDevice still writes it.
ErrorOr<std::unique_ptr<TouchScript>> StartSimulatedDevice(const RunOptions& options,
                                                           bool progressLine,
                                                           std::function<void()> powerCutAction);

// Writes the result record and the last event (with `reason` for an error), and
// puts the chip's content and the log on disk.
void FinishSimulatedDevice(RunEnd end, const std::string& reason = {});

} // namespace platform::sim
