// A program that shows it was started: it writes the number of its arguments
// and a line end to its own path with ".ran" added (StartMarkPath).
#pragma once

#include <filesystem>

namespace qxtest {

// Puts such a program at `path` (tests/support/<back end>/: a shell script on
// the host, a copy of the build's marking program on Windows).
void WriteStartMarkingProgram(const std::filesystem::path& path);

inline std::filesystem::path StartMarkPath(const std::filesystem::path& program) {
    std::filesystem::path mark = program;
    mark += ".ran";
    return mark;
}

} // namespace qxtest
