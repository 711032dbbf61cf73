#include "platform/sim/SimulatedDevice.h"

#include <fstream>
#include <system_error>

#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/RunRecord.h"

namespace platform::sim {

namespace {

// The log file of the run.
std::unique_ptr<std::ofstream>& LogFile() {
    static std::unique_ptr<std::ofstream> log;
    return log;
}

bool OpenLog(const std::filesystem::path& file, std::string& error) {
    auto log = std::make_unique<std::ofstream>(file, std::ios::app);
    if (!*log) {
        error = "cannot write the log file " + file.string();
        return false;
    }
    AddDebugSink([out = log.get()](std::u16string_view line) {
        *out << Utf16ToUtf8(line) << '\n';
        out->flush();
    });
    LogFile() = std::move(log);
    return true;
}

bool OpenNand(const RunOptions& options, std::function<void()> powerCutAction, std::string& error) {
    auto chip = SimulatedNand::OpenImage(options.device / "nand.img",
                                         FaultsFromConfig(CurrentDeviceConfig()), error);
    if (!chip) {
        return false;
    }
    chip->SetPowerCutHandler(std::move(powerCutAction));
    InstallSimulatedNand(std::move(chip));
    return true;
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
    }
    return "exit";
}

bool StartSimulatedDevice(const RunOptions& options, bool progressLine,
                          std::function<void()> powerCutAction,
                          std::unique_ptr<TouchScript>& script, std::string& error) {
    std::error_code ec;
    // The record comes first, so that a run that cannot start still ends it.
    if (!StartRunRecord(options.resultFile, options.eventsFile, progressLine, error)) {
        return false;
    }
    SetDeviceRoot(options.device);
    std::filesystem::create_directories(options.device / "fs", ec);
    std::filesystem::create_directories(options.device / "run", ec);
    try {
        SetCurrentDeviceConfig(LoadDeviceConfig(options.device / "device.conf"));
    } catch (const ConfigError& e) {
        error = e.what();
        return false;
    }
    SetTimeScale(options.timeScale);
    if (!options.logFile.empty() && !OpenLog(options.logFile, error)) {
        return false;
    }
    if (!options.touchScript.empty()) {
        script = TouchScript::Load(options.touchScript, error);
        if (!script) {
            return false;
        }
    }
    return OpenNand(options, std::move(powerCutAction), error);
}

void FinishSimulatedDevice(RunEnd end) {
    FinishRunRecord(RunEndName(end));
    if (SimulatedNand* chip = InstalledSimulatedNand()) {
        chip->Flush();
    }
    if (const auto& log = LogFile()) {
        log->flush();
    }
}

} // namespace platform::sim
