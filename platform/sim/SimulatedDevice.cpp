#include "platform/sim/SimulatedDevice.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DeviceFolderCheck.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/FileFaults.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/RunRecord.h"
#include "platform/sim/Screenshots.h"

namespace platform::sim {

namespace {

// The log file of the run.
std::unique_ptr<std::ofstream>& LogFile() {
    // Owned here for the rest of the process, because the debug sink writes through a plain
    // pointer to the stream.
    static std::unique_ptr<std::ofstream> log;
    return log;
}

ErrorOr<void> OpenLog(const std::filesystem::path& file) {
    auto log = std::make_unique<std::ofstream>(file, std::ios::app);
    if (!*log) {
        return Error("cannot write the log file " + file.string());
    }
    AddDebugSink([out = log.get(), file](std::u16string_view line) {
        errno = 0;
        *out << Utf16ToUtf8(line) << '\n';
        out->flush();
        if (!*out) {
            // A full disk: said once; the lines after it are tried again.
            ReportWriteFailure("--log", "cannot write " + file.string() + ": " +
                                            ErrnoText(errno != 0 ? errno : EIO));
            out->clear();
        }
    });
    LogFile() = std::move(log);
    return {};
}

// DEVICE/run holds the single-instance lock: a run that cannot use it is an
// error of its own, never taken for another upgrader holding the lock.
ErrorOr<void> PrepareRunFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
        return Error("cannot use " + folder.string() + " for the single-instance lock: " +
                     (ec ? ec.message() : std::string("it is not a folder")));
    }
    return {};
}

ErrorOr<void> OpenNand(const RunOptions& options, std::function<void()> powerCutAction) {
    ErrorOr<std::unique_ptr<SimulatedNand>> opened = SimulatedNand::OpenImage(
        options.device / kDeviceImageFile, FaultsFromConfig(CurrentDeviceConfig()));
    if (!opened) {
        return opened.Error();
    }
    std::unique_ptr<SimulatedNand> chip = opened.Release();
    // One device, one power: a cut at a file system fault point ends the run
    // the same way, with the chip stopped first.
    SimulatedNand* const installed = chip.get();
    SetFileFaults(CurrentDeviceConfig().fileFaults);
    SetFilePowerCutAction([installed, powerCutAction] {
        installed->CutPower();
        powerCutAction();
    });
    chip->SetPowerCutHandler(std::move(powerCutAction));
    InstallSimulatedNand(std::move(chip));
    return {};
}

} // namespace

const char* RunEndName(RunEnd end) {
    switch (end) {
    case RunEnd::Reboot:
        return "reboot";
    case RunEnd::Exit:
        return "exit";
    case RunEnd::Signal:
        return "signal";
    case RunEnd::PowerCut:
        return "power-cut";
    case RunEnd::Error:
        return "error";
    case RunEnd::Closed:
        return "closed";
    }
    // Reached only by a value outside the enumeration; the switch names every enumerator.
    return "exit";
}

ErrorOr<std::unique_ptr<TouchScript>> StartSimulatedDevice(const RunOptions& options,
                                                           bool progressLine,
                                                           std::function<void()> powerCutAction) {
    std::error_code ec;
    // The record comes first, so that a run that cannot start still ends it.
    if (auto started = StartRunRecord(options.resultFile, options.eventsFile, progressLine);
        !started) {
        return started.Error();
    }
    if (!std::filesystem::is_directory(options.device, ec)) {
        return Error(std::filesystem::exists(options.device, ec)
                         ? "the device " + options.device.string() + " is a file, not a folder"
                         : "device folder not found: " + options.device.string());
    }
    SetDeviceRoot(options.device);
    std::filesystem::create_directories(options.device / kDeviceFsFolder, ec);
    if (auto prepared = PrepareRunFolder(options.device / kDeviceRunFolder); !prepared) {
        return prepared.Error();
    }
    if (auto prepared = PrepareScreenshotFolder(options.screenshotDir); !prepared) {
        return prepared.Error();
    }
    try {
        SetCurrentDeviceConfig(LoadDeviceConfig(options.device / kDeviceConfigFile));
    } catch (const ConfigError& e) {
        return Error(e.what());
    }
    // The run goes on as the device's would (waits, panels); the person at the
    // computer learns at once what the folder lacks.
    for (const std::string& problem : DeviceFolderProblems(options.device, CurrentDeviceConfig())) {
        std::fprintf(stderr, "qxupgrader: %s\n", problem.c_str());
    }
    SetTimeScale(options.timeScale);
    if (!options.logFile.empty()) {
        if (auto opened = OpenLog(options.logFile); !opened) {
            return opened.Error();
        }
    }
    SetDebugToStderr(!options.quiet);
    std::unique_ptr<TouchScript> script;
    if (!options.touchScript.empty()) {
        ErrorOr<std::unique_ptr<TouchScript>> loaded = TouchScript::Load(options.touchScript);
        if (!loaded) {
            return loaded;
        }
        script = loaded.Release();
        script->SetSayWhenEnded(options.display == DisplayKind::Headless);
    } else if (options.answer) {
        if (options.answer->okButton.x < 0 || options.answer->noButton.x < 0) {
            return Error("this program cannot answer panels (no button places)");
        }
        script = TouchScript::Answering(*options.answer);
    } else if (options.display == DisplayKind::Headless) {
        // Nobody can answer an OK/No panel of this run: say so when one waits.
        SayWhenAPanelWaits(kNobodyAnswersLine);
    }
    if (auto opened = OpenNand(options, std::move(powerCutAction)); !opened) {
        return opened.Error();
    }
    return script;
}

void FinishSimulatedDevice(RunEnd end, const std::string& reason) {
    // The result goes first, then the chip and the log are flushed.
    FinishRunRecord(RunEndName(end), reason);
    if (SimulatedNand* chip = InstalledSimulatedNand()) {
        chip->Flush();
    }
    if (const auto& log = LogFile()) {
        log->flush();
    }
}

} // namespace platform::sim
