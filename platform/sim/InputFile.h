// Host files read whole: the tools' inputs, the simulated device's own files,
// the tests' fixtures. A path that is no regular file (a folder, a FIFO, a
// device, which could hang or never end) is refused before it is opened, a
// file larger than the reader's limit before it is read, and a read error is
// never taken for the end of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"

namespace platform::sim {

inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// The bytes, or why not ("cannot read x: No such file or directory", "x is a
// folder, not a file", "x has 70000 bytes, more than the 65536 it may have").
ErrorOr<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path,
                                            uint64_t limit = kNoSizeLimit);
ErrorOr<std::string> ReadFileText(const std::filesystem::path& path, uint64_t limit = kNoSizeLimit);

} // namespace platform::sim
