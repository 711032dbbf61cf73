// How device paths map to the host computer: DEVICE/fs/ is the device's root "\".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::sim {

// The device folder (DEVICE) of this process.
void SetDeviceRoot(const std::filesystem::path& device);
const std::filesystem::path& DeviceRoot();
std::filesystem::path DeviceFsRoot(); // DEVICE/fs

// Maps a device path to a host path below DEVICE/fs. Components match existing
// entries ignoring ASCII case; components that do not exist keep their spelling.
// Empty when the path would leave DEVICE/fs ("..", a component that is a link
// out of it) or is not a valid path.
std::optional<std::filesystem::path> MapDevicePath(std::u16string_view devicePath);
// The same as the host's string of the path.
std::optional<std::filesystem::path::string_type>
MapDevicePathString(std::u16string_view devicePath);

// An entry of a host folder that a component of a device path names.
struct HostEntry {
    std::filesystem::path::string_type name; // its spelling on the host
    bool symlink = false;
};

// Provided by the back end: the entry of host folder `folder` (the host's
// string of its path) that the component `name` stands for: the exact spelling
// when it exists, else the first (in name order) that matches ignoring ASCII
// case. Nothing when none does or when `folder` cannot be listed.
std::optional<HostEntry> FindHostEntry(const std::filesystem::path::string_type& folder,
                                       std::u16string_view name);

} // namespace platform::sim
