// The debug output on Windows: every line goes to OutputDebugStringW, as the
// device's debug output does, before the simulated device's debug lines
// (standard error, the log file, test captures; platform/sim/DebugLines).
#include <string>

#include "platform/sim/DebugLines.h"
#include "platform/win32/Win32Internal.h"

namespace platform::sim {

void BackEndDebugOutput(std::u16string_view line) {
    const std::u16string withEnd = std::u16string(line) + u"\r\n";
    ::OutputDebugStringW(win32::Wide(withEnd.c_str()));
}

bool BackEndShowsDebugLines() {
    return true;
}

} // namespace platform::sim
