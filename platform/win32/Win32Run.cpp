// The end of a run on Windows: the records are written, the last screenshot
// saved, and the process ends at once.
#include "platform/win32/Win32Run.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Debug.h"
#include "platform/sim/TouchScript.h"
#include "platform/win32/Win32Display.h"
#include "platform/win32/Win32Internal.h"

namespace platform::win32 {

namespace {

// Ctrl-C and Ctrl-Break (and a closed console) end the run as a signal does on
// the host: the record says "signal" and the status is 128 + SIGINT.
BOOL WINAPI OnConsoleControl(DWORD) {
    DebugPrintf(u"console interrupt: ending the run\r\n");
    EndRun(RunEnd::Signal, 128 + 2);
}

bool IsConsole(DWORD handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(handle), &mode) != FALSE;
}

} // namespace

} // namespace platform::win32

namespace platform::sim {

using namespace win32;

void EndRun(RunEnd end, int exitCode, const std::string& reason) {
    static std::once_flag ending;
    bool first = false;
    std::call_once(ending, [&] { first = true; });
    if (!first) {
        // Another thread is ending the process already.
        for (;;) {
            ::Sleep(1000);
        }
    }
    sim::FinishSimulatedDevice(end, reason);
    FinishDisplay();
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(exitCode));
}

ErrorOr<void> StartRun(const RunOptions& options) {
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    ErrorOr<std::unique_ptr<sim::TouchScript>> script = sim::StartSimulatedDevice(
        options, options.progressLine && IsConsole(STD_ERROR_HANDLE),
        // The power is gone: the process ends at once, as the device would stop.
        [] { EndRun(RunEnd::PowerCut, 99); });
    if (!script) {
        return script.Error();
    }
    if (!StartDisplay(options.display, options.screenshotDir)) {
        return Error(sim::NoWindowDisplay("no window can be made here (under Wine: no X display)"));
    }
    if (script.Value()) {
        sim::TouchScript::Start(script.Release(), &PostPointerEvent);
    }
    return {};
}

} // namespace platform::sim
