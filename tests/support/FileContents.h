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
    platform::ErrorOr<std::string> text = platform::sim::ReadFileText(path);
    return text ? text.Release() : std::string();
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    platform::ErrorOr<std::vector<uint8_t>> bytes = platform::sim::ReadFileBytes(path);
    return bytes ? bytes.Release() : std::vector<uint8_t>();
}

} // namespace qxtest
