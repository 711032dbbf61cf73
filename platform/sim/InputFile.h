// Host files read whole: the tools' inputs, the simulated device's own files,
// the tests' fixtures. A path that is no regular file (a folder, a FIFO, a
// device, which could hang or never end) is refused before it is opened, a
// file larger than the reader's limit before it is read, and a read error is
// never taken for the end of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// None with `error` set ("cannot read x: No such file or directory", "x is a
// folder, not a file", "x has 70000 bytes, more than the 65536 it may have").
std::optional<std::vector<uint8_t>>
ReadFileBytes(const std::filesystem::path& path, std::string& error, uint64_t limit = kNoSizeLimit);
std::optional<std::string> ReadFileText(const std::filesystem::path& path, std::string& error,
                                        uint64_t limit = kNoSizeLimit);

} // namespace platform::sim
