// Where the debug lines of a simulated device go: standard error (as UTF-8),
// and every sink installed by the run (the log file) or by a test (captures).
// Shared by the back ends that run on a host computer.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform::sim {

// Sinks receive every debug line (UTF-16, line ends removed).
using DebugSink = std::function<void(std::u16string_view line)>;
int AddDebugSink(DebugSink sink); // returns an id for RemoveDebugSink
void RemoveDebugSink(int id);
void SetDebugToStderr(bool enabled); // on by default
// While a progress line stands on the terminal, each debug line first clears it
// (the progress line is drawn again with the next progress).
void SetClearProgressLineBeforeDebug(bool enabled);

// One DebugPrintf call as its line: formatted, bounded, trailing line ends removed.
std::u16string FormatDebugLine(const char16_t* format, va_list args);

// Hands one line to the sinks and to standard error. A sink that logs itself
// does not deadlock: its line goes to standard error only.
void DeliverDebugLine(std::u16string_view line);

} // namespace platform::sim
