// A host file's content for a test to compare: empty when the file cannot be
// read, so that the comparison fails and says what was found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/InputFile.h"

namespace qxtest {

inline std::string FileText(const std::filesystem::path& path) {
    std::string error;
    return platform::sim::ReadFileText(path, error).value_or(std::string());
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::string error;
    return platform::sim::ReadFileBytes(path, error).value_or(std::vector<uint8_t>());
}

} // namespace qxtest
