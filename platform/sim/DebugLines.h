// Where the debug lines of a simulated device go: the back end's own output,
// standard error (as UTF-8), and every sink installed by the run (the log file)
// or by a test (captures). Shared by the back ends that run on a host computer,
// whose platform::DebugPrintf is the one of DebugLines.cpp: it formats the line
// (platform/DebugFormat.cpp) and hands it to these outputs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::sim {

// Sinks receive every debug line (UTF-16, line ends removed).
using DebugSink = std::function<void(std::u16string_view line)>;
int AddDebugSink(DebugSink sink); // returns an id for RemoveDebugSink
void RemoveDebugSink(int id);
bool SetDebugToStderr(bool enabled); // on by default; returns what it was
// While a progress line stands on the terminal, each debug line first clears it
// (the progress line is drawn again with the next progress).
void SetClearProgressLineBeforeDebug(bool enabled);

// Provided by the back end: where a line goes first, before standard error and
// the sinks (OutputDebugStringW on Windows; nowhere on Linux).
void BackEndDebugOutput(std::u16string_view line);
// Provided by the back end: whether BackEndDebugOutput shows the lines anywhere.
// When it does not, and neither standard error nor a sink takes them, a
// DebugPrintf line is not even formatted.
bool BackEndShowsDebugLines();

} // namespace platform::sim
