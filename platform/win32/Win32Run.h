// A run of the upgrader on Windows (under Wine here): the simulated device, the
// display, Ctrl-C, the reboot request and the end of the process, with the
// command line and records of the Linux build.
#pragma once

#include <string>

#include "platform/sim/DeviceRun.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::win32 {

using sim::RunEnd;
using sim::RunOptions;

// A name of the session-wide namespace (a named mutex) for this device: the
// name followed by the device folder, so that two devices never share it.
std::wstring DeviceQualifiedName(const wchar_t* name);

// The run's start and end and the reboot request: platform/sim/DeviceRun.h.
using sim::EndRun;

} // namespace platform::win32
