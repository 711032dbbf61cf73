// A run of the upgrader on the host: the simulated device, the display, signal
// handling, and how the process ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ErrorOr.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform::host {

class Display;
using sim::RunEnd;
using sim::RunOptions;

// The window display is linked only into programs that can show one; such a
// program's entry installs its maker before StartRun. An error saying why
// (sim::NoWindowDisplay) when no window can be opened.
using DisplayMaker =
    ErrorOr<std::unique_ptr<Display>> (*)(const std::filesystem::path& screenshotDir);
void SetWindowDisplayMaker(DisplayMaker maker);

// The run's start and end (platform/sim/DeviceRun.h).
using sim::EndRun;
using sim::StartRun;

} // namespace platform::host
