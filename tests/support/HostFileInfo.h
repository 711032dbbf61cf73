// What the computer's own file system says of a file, to check the platform's
// file calls against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qxtest {

struct HostFileInfo {
    bool readOnly = false;
    int64_t modifiedUnixSeconds = 0;
    int64_t accessedUnixSeconds = 0;
    std::optional<uint32_t> posixMode; // the permission bits, where the system has them
};

// Nothing when the file cannot be examined (tests/support/<back end>/).
std::optional<HostFileInfo> ReadHostFileInfo(const std::filesystem::path& path);

} // namespace qxtest
