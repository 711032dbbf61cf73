/*
 * Writes a short shell script and makes it executable, so that it can be started like a program.
 */
#include "tests/support/StartMarker.h"

#include <fstream>

namespace qxtest {

void WriteStartMarkingProgram(const std::filesystem::path& path) {
    // The temporary stream closes the file at the end of this statement.
    std::ofstream(path) << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

} // namespace qxtest
