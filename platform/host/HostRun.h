// A run of the upgrader on the host: the command line, the device folder, the
// result record, and how the process ends.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::host {

enum class DisplayKind { Headless, Window };

struct RunOptions {
    std::filesystem::path device;
    double timeScale = 1.0;
    DisplayKind display = DisplayKind::Headless;
    std::filesystem::path screenshotDir;
    std::filesystem::path resultFile;
    std::filesystem::path eventsFile;
    std::filesystem::path logFile;
    std::filesystem::path touchScript;
    bool progressLine = true; // a progress line on a terminal's standard error
};

// Parses the upgrader's command line. Empty with `error` set (or `helpShown`)
// when it cannot run.
std::optional<RunOptions> ParseRunOptions(int argc, char** argv, std::string& error,
                                          bool& helpShown);
std::string RunUsage();

// Sets up the host for the device: folder, settings, clock, log, display, result
// record, signal handling, touch script. False with `error` set when it cannot.
bool StartRun(const RunOptions& options, std::string& error);

enum class RunEnd { Reboot, Exit, Signal, PowerCut };

// Writes the result record and the last events, saves the last screenshot, and
// ends the process at once with `exitCode`.
[[noreturn]] void EndRun(RunEnd end, int exitCode);

// The device's reboot request: logs "reboot requested" and ends the run with
// status 0, or calls the handler a test installed instead.
void RequestReboot();
void SetRebootHandler(std::function<void()> handler); // empty: end the run

} // namespace platform::host
