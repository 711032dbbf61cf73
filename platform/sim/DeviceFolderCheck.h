// What a device folder holds that the simulated device cannot work with, said
// at the start of a run: the device itself would only wait for a store or miss
// a file, and show its own messages after minutes; the person at the computer
// learns why at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/DeviceConfig.h"

namespace platform::sim {

// One line for each problem of the device folder `device` (the process's device
// root): nothing below DEVICE/fs; a store's folder missing (unless device.conf
// maps the store to a block device), a file, or a link that leads out of
// DEVICE/fs; a store's folder in two spellings that differ only in letter case;
// an entry at the top of a store's folder that is a link out of DEVICE/fs (the
// package on the SD card, say), which the device does not follow.
std::vector<std::string> DeviceFolderProblems(const std::filesystem::path& device,
                                              const DeviceConfig& config);

} // namespace platform::sim
