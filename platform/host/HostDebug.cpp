// The debug output on Linux: standard error, the log file and test captures
// (platform/sim/DebugLines) are all there is; no output of the system's own.
#include "platform/sim/DebugLines.h"

namespace platform::sim {

void BackEndDebugOutput(std::u16string_view) {}

bool BackEndShowsDebugLines() {
    return false;
}

} // namespace platform::sim
