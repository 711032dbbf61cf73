// The debug output on the host: every line goes to the simulated device's
// debug lines (standard error, the log file, test captures).
#include "platform/Debug.h"

#include "platform/sim/DebugLines.h"

namespace platform {

void DebugPrintf(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string line = sim::FormatDebugLine(format, args);
    va_end(args);
    sim::DeliverDebugLine(line);
}

} // namespace platform
