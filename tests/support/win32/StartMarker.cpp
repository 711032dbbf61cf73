/*
 * Copies the build's marking program to the wanted path, replacing a file that is already there.
 */
#include "tests/support/StartMarker.h"

namespace qxtest {

// The build's tests/support/programs/MarkStart.cpp (QX_MARK_START_PROGRAM).
void WriteStartMarkingProgram(const std::filesystem::path& path) {
    std::filesystem::copy_file(QX_MARK_START_PROGRAM, path,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace qxtest
