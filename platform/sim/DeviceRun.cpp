// The parts of a run that every back end shares: the reboot request and the
// upgrader program's main.
#include "platform/sim/DeviceRun.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/Debug.h"

namespace platform::sim {

namespace {

struct RebootState {
    std::mutex mutex;
    std::function<void()> handler;
};

RebootState& Reboot() {
    static RebootState state;
    return state;
}

} // namespace

void SetRebootHandler(std::function<void()> handler) {
    std::lock_guard lock(Reboot().mutex);
    Reboot().handler = std::move(handler);
}

void RequestReboot() {
    DebugPrintf(u"reboot requested\r\n");
    std::function<void()> handler;
    {
        std::lock_guard lock(Reboot().mutex);
        handler = Reboot().handler;
    }
    if (handler) {
        handler();
        return;
    }
    EndRun(RunEnd::Reboot, 0);
}

std::string NoWindowDisplay(const std::string& why) {
    return "cannot open a window display: " + why + "; set DISPLAY or use --display headless";
}

int RunUpgraderProgram(int argc, char** argv, const UpgraderProgram& program) {
    std::string error;
    bool help = false;
    auto options = ParseRunOptions(argc, argv, error, help);
    if (help) {
        std::fputs(RunUsage().c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "qxupgrader: %s\n(see qxupgrader --help)\n", error.c_str());
        return 2;
    }
    // Nothing is written yet: a record that would damage the device or another
    // record ends the run before it starts.
    if (const std::string problem = RecordPlaceProblem(*options); !problem.empty()) {
        std::fprintf(stderr, "qxupgrader: %s\n", problem.c_str());
        return 2;
    }
    if (options->answer) {
        // --answer taps the centre of a button.
        const auto centre = [](const Rect& button) {
            return ScreenPoint{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
        };
        options->answer->okButton = centre(program.okButton);
        options->answer->noButton = centre(program.noButton);
    }
    if (!StartRun(*options, error)) {
        std::fprintf(stderr, "qxupgrader: %s\n", error.c_str());
        EndRun(RunEnd::Error, 2, error);
    }
    const int32_t result = program.entry();
    if (result == 1) {
        std::fprintf(stderr, "qxupgrader: the upgrader could not start its window\n");
    } else if (result == -1) {
        // The entry's single-instance mutex: held by another upgrader, or not to be had.
        const uint32_t lastError = GetLastError();
        if (lastError == kErrorAlreadyExists) {
            // nandtool create takes the same lock while it replaces the device's image.
            std::fprintf(stderr,
                         "qxupgrader: another upgrader runs on this device (%s), or nandtool "
                         "is making its NAND image\n",
                         options->device.string().c_str());
        } else {
            std::fprintf(stderr,
                         "qxupgrader: cannot take the single-instance mutex of %s (error %u)\n",
                         options->device.string().c_str(), static_cast<unsigned>(lastError));
        }
    }
    EndRun(RunEnd::Exit, result & 0xFF);
}

} // namespace platform::sim
