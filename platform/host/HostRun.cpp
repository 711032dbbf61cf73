// A run of the upgrader on the host: command line, start-up of the simulated
// device, the result record and event stream, signals, the touch script, and
// the end of the process.
#include "platform/host/HostRun.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/host/Display.h"
#include "platform/host/TouchScript.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/RunRecord.h"

namespace platform::host {

namespace {

struct RunState {
    RunOptions options;
    std::unique_ptr<std::ofstream> log;
    std::atomic<bool> ending{false};
};

RunState& State() {
    static RunState state;
    return state;
}

const char* EndName(RunEnd end) {
    switch (end) {
    case RunEnd::Reboot:
        return "reboot";
    case RunEnd::Exit:
        return "exit";
    case RunEnd::Signal:
        return "signal";
    case RunEnd::PowerCut:
        return "power-cut";
    }
    return "exit";
}

bool ParseScale(const std::string& text, double& scale) {
    char* end = nullptr;
    scale = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && scale > 0 && scale <= 1e6;
}

// SIGINT and SIGTERM are taken by one thread so that the result record can be
// written outside a signal handler.
void StartSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) {
            DebugPrintf(u"signal %d: ending the run\r\n", signal);
            EndRun(RunEnd::Signal, 128 + signal);
        }
    }).detach();
}

bool OpenNand(const RunOptions& options, std::string& error) {
    auto chip = sim::SimulatedNand::OpenImage(
        options.device / "nand.img", sim::FaultsFromConfig(sim::CurrentDeviceConfig()), error);
    if (!chip) {
        return false;
    }
    // The power is gone: the process ends at once, as the device would stop.
    chip->SetPowerCutHandler([] { EndRun(RunEnd::PowerCut, 99); });
    sim::InstallSimulatedNand(std::move(chip));
    return true;
}

} // namespace

std::string RunUsage() {
    return "usage: qxupgrader --device DEVICE [options]\n"
           "\n"
           "Runs the firmware upgrader on a simulated device. DEVICE is a folder:\n"
           "  DEVICE/fs/            the device's file system root\n"
           "  DEVICE/fs/SD Card/    the SD card (holds VTQX40FWDATA.FWD)\n"
           "  DEVICE/fs/NAND Flash/ the internal flash file system\n"
           "  DEVICE/nand.img       the raw NAND flash (created erased when missing)\n"
           "  DEVICE/device.conf    optional host settings (faults, stores, font, gesture)\n"
           "\n"
           "options:\n"
           "  --device DIR          the device folder (required)\n"
           "  --time-scale N        run the device clock N times faster (default 1)\n"
           "  --display KIND        headless (default) or window\n"
           "  --screenshot-dir DIR  save the screen as PNG files whenever it changes\n"
           "  --result FILE         write a JSON record of how the run ended\n"
           "  --events FILE         write one JSON event a line as the run goes\n"
           "  --log FILE            copy the debug output to FILE\n"
           "  --touch-script FILE   drive the pointer from a script\n"
           "  --no-progress         no progress line on a terminal\n"
           "  --help                show this text\n"
           "\n"
           "Exit status: 0 after the reboot request or the service exit, 255 when another\n"
           "upgrader runs on the device, 99 after a simulated power cut, 2 for bad usage.\n";
}

std::optional<RunOptions> ParseRunOptions(int argc, char** argv, std::string& error,
                                          bool& helpShown) {
    RunOptions options;
    helpShown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            helpShown = true;
            return std::nullopt;
        } else if (arg == "--no-progress") {
            options.progressLine = false;
        } else if (arg == "--device") {
            if (!value(text))
                return std::nullopt;
            options.device = text;
        } else if (arg == "--time-scale") {
            if (!value(text))
                return std::nullopt;
            if (!ParseScale(text, options.timeScale)) {
                error = "--time-scale takes a number above 0 (at most 1000000): " + text;
                return std::nullopt;
            }
        } else if (arg == "--display") {
            if (!value(text))
                return std::nullopt;
            if (text == "headless") {
                options.display = DisplayKind::Headless;
            } else if (text == "window") {
                options.display = DisplayKind::Window;
            } else {
                error = "--display takes headless or window: " + text;
                return std::nullopt;
            }
        } else if (arg == "--screenshot-dir") {
            if (!value(text))
                return std::nullopt;
            options.screenshotDir = text;
        } else if (arg == "--result") {
            if (!value(text))
                return std::nullopt;
            options.resultFile = text;
        } else if (arg == "--events") {
            if (!value(text))
                return std::nullopt;
            options.eventsFile = text;
        } else if (arg == "--log") {
            if (!value(text))
                return std::nullopt;
            options.logFile = text;
        } else if (arg == "--touch-script") {
            if (!value(text))
                return std::nullopt;
            options.touchScript = text;
        } else {
            error = "unknown option: " + arg;
            return std::nullopt;
        }
    }
    if (options.device.empty()) {
        error = "--device DEVICE is required";
        return std::nullopt;
    }
    return options;
}

bool StartRun(const RunOptions& options, std::string& error) {
    auto& state = State();
    std::error_code ec;
    if (!std::filesystem::is_directory(options.device, ec)) {
        error = "device folder not found: " + options.device.string();
        return false;
    }
    StartSignalThread();
    state.options = options;
    // The record comes first, so that a run that cannot start still ends it.
    if (!sim::StartRunRecord(options.resultFile, options.eventsFile,
                             options.progressLine && isatty(STDERR_FILENO) == 1, error)) {
        return false;
    }
    sim::SetDeviceRoot(options.device);
    std::filesystem::create_directories(options.device / "fs", ec);
    std::filesystem::create_directories(options.device / "run", ec);
    try {
        sim::SetCurrentDeviceConfig(sim::LoadDeviceConfig(options.device / "device.conf"));
    } catch (const sim::ConfigError& e) {
        error = e.what();
        return false;
    }
    sim::SetTimeScale(options.timeScale);
    if (!options.logFile.empty()) {
        state.log = std::make_unique<std::ofstream>(options.logFile, std::ios::app);
        if (!*state.log) {
            error = "cannot write the log file " + options.logFile.string();
            return false;
        }
        sim::AddDebugSink([log = state.log.get()](std::u16string_view line) {
            *log << Utf16ToUtf8(line) << '\n';
            log->flush();
        });
    }
    std::unique_ptr<TouchScript> script;
    if (!options.touchScript.empty()) {
        script = TouchScript::Load(options.touchScript, error);
        if (!script) {
            return false;
        }
    }
    if (!OpenNand(options, error)) {
        return false;
    }
    if (options.display == DisplayKind::Window) {
        auto display = MakeWindowDisplay(options.screenshotDir);
        if (!display) {
            error = "cannot open a window display (is DISPLAY set?)";
            return false;
        }
        SetDisplay(std::move(display));
    } else {
        SetDisplay(MakeHeadlessDisplay(options.screenshotDir));
    }
    if (script) {
        TouchScript::Start(std::move(script));
    }
    return true;
}

void EndRun(RunEnd end, int exitCode) {
    auto& state = State();
    if (state.ending.exchange(true)) {
        // Another thread is ending the process already.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    sim::FinishRunRecord(EndName(end));
    if (sim::SimulatedNand* chip = sim::InstalledSimulatedNand()) {
        chip->Flush();
    }
    CurrentDisplay().Finish();
    std::fflush(stderr);
    if (state.log) {
        state.log->flush();
    }
    _exit(exitCode);
}

namespace {

std::mutex& RebootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& RebootHandler() {
    static std::function<void()> handler;
    return handler;
}

} // namespace

void SetRebootHandler(std::function<void()> handler) {
    std::lock_guard lock(RebootMutex());
    RebootHandler() = std::move(handler);
}

void RequestReboot() {
    DebugPrintf(u"reboot requested\r\n");
    std::function<void()> handler;
    {
        std::lock_guard lock(RebootMutex());
        handler = RebootHandler();
    }
    if (handler) {
        handler();
        return;
    }
    EndRun(RunEnd::Reboot, 0);
}

} // namespace platform::host
