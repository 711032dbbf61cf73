// The optional host settings of a simulated device: DEVICE/device.conf.
// One "key = value" a line, each key at most once, '#' starts a comment; a
// UTF-8 byte-order mark at the start is skipped. Block and page lists are
// written as nandtool takes them ("3,17,300-302", platform/sim/NumberList.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "platform/sim/FileFaults.h"
#include "platform/sim/NandFaults.h"

namespace platform::sim {

struct GestureSettings {
    // A release in region 1 counts; in region 2 it counts once the count exceeds
    // threshold 1; in region 3 it completes the gesture once it exceeds threshold 2.
    Rect regions[3] = {{0, 0, 80, 80}, {720, 0, 800, 80}, {720, 400, 800, 480}};
    int32_t threshold1 = 4;
    int32_t threshold2 = 9;
};

struct DeviceConfig {
    std::map<std::string, std::string> stores; // "DSK1" -> host block device
    std::string font;                          // font file, empty = system matching
    std::vector<uint32_t> badBlocks;
    std::vector<uint32_t> eraseFails;
    std::vector<uint32_t> programFails;
    std::vector<ReadFlip> readFlips;
    std::optional<uint64_t> powerCutAfter;
    FileFaults fileFaults; // the flash file system's fault points (fs.*)
    GestureSettings gesture;
};

struct ConfigError : std::runtime_error {
    ConfigError(int line, const std::string& message);
    int line;
};

// Throws ConfigError naming the line for an unknown key or a malformed value.
DeviceConfig ParseDeviceConfig(std::string_view text);
// A missing file gives the defaults; what is not a regular file (a FIFO, a
// device) is refused.
DeviceConfig LoadDeviceConfig(const std::filesystem::path& file);

// The chip's faults the settings ask for.
NandFaults FaultsFromConfig(const DeviceConfig& config);

// The settings of the device this process runs on.
const DeviceConfig& CurrentDeviceConfig();
void SetCurrentDeviceConfig(DeviceConfig config);

} // namespace platform::sim
