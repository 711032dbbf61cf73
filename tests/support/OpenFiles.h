// Whether this process holds a file open with write access, to check that a
// read-only user of a file never asked for more (tests/support/<back end>/:
// on the host from the process's open files, on Windows from whether an open
// that lets nobody else write is granted).
#pragma once

#include <filesystem>

namespace qxtest {

bool HeldOpenForWriting(const std::filesystem::path& file);

} // namespace qxtest
