// Runs the whole upgrader (entry, main window, controller) on the test thread
// against a temporary device, in device time that moves on whenever the device
// waits, until a condition holds; then ends it through the main window's
// destroy message.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/RunRecord.h"
#include "tests/support/TestDevice.h"

namespace qxtest {

struct UpgraderRunResult {
    int32_t exitCode = 0;
    bool stoppedByCondition = false; // false: the time limit ended the run
    bool rebootRequested = false;
    uint64_t rebootTick = 0; // device milliseconds since the run began
    std::vector<platform::sim::RecordedPanel> panels;
    std::vector<int> progress;
    std::vector<std::string> timeline; // see platform::sim::RecordedTimeline
};

struct UpgraderRunOptions {
    // Both are called whenever every thread of the device waits, before its
    // time moves on (device time is a manual clock that moves only then).
    // stopWhen: true ends the run.
    std::function<bool()> stopWhen = nullptr;
    // onPoll: changes the device (files, taps) at that point.
    std::function<void()> onPoll = nullptr;
    // Real-time limit for the run: a run still going then is a hang. Generous,
    // since the ARM suite runs under an emulator on a machine that may be busy.
    std::chrono::milliseconds limit{120000};
    // Keep running this long (device ms) after the reboot request before ending.
    uint32_t afterRebootMs = 0;
    // Keep running this long (device ms) after stopWhen first held.
    uint32_t settleMs = 0;
};

UpgraderRunResult RunUpgrader(const UpgraderRunOptions& options);

// Conditions.
bool PanelWithButtonsSeen();
size_t PanelCount();

// A press and release at (x, y), as the screen delivers them.
void Tap(int32_t x, int32_t y);

// A package with neither part on the SD card, and the marker "SOS.dat" that the
// worker deletes when it ends (so a test can tell that it ran).
void WriteEmptyPackage(const TestDevice& device);

} // namespace qxtest
