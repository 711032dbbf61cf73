// The upgrader program's main, the same for every back end.
#include "platform/sim/DeviceRun.h"

#include <cstdio>

namespace platform::sim {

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
    // From here on the device's reboot request ends the run.
    SetRebootHandler([] { EndRun(RunEnd::Reboot, 0); });
    if (const ErrorOr<void> started = StartRun(*options); !started) {
        std::fprintf(stderr, "qxupgrader: %s\n", started.ErrorMessage().c_str());
        EndRun(RunEnd::Error, 2, started.ErrorMessage());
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
