// The debug output on Windows: every line goes to OutputDebugStringW, as the
// device's debug output does, and to the simulated device's debug lines
// (standard error, the log file, test captures).
#include <string>

#include "platform/Debug.h"
#include "platform/sim/DebugLines.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

void DebugPrintf(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string line = sim::FormatDebugLine(format, args);
    va_end(args);
    const std::u16string withEnd = line + u"\r\n";
    ::OutputDebugStringW(win32::Wide(withEnd.c_str()));
    sim::DeliverDebugLine(line);
}

} // namespace platform
