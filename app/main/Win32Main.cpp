// The upgrader on Windows: sets up the simulated device, then runs the
// program's entry as the device would. The command line is the Linux build's;
// its paths may be Linux paths under Wine (its drive Z: is the Linux root).
#include <cstdio>
#include <string>

#include "app/CCeMainFrame.h"
#include "platform/Resources.h"
#include "platform/Types.h"
#include "platform/win32/Win32Run.h"
#include "ui/ScreenLayout.h"

int main(int argc, char** argv) {
    using namespace platform::win32;
    std::string error;
    bool help = false;
    auto options = platform::sim::ParseRunOptions(argc, argv, error, help);
    if (help) {
        std::fputs(platform::sim::RunUsage().c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "qxupgrader: %s\n(see qxupgrader --help)\n", error.c_str());
        return 2;
    }
    if (options->answer) {
        // --answer taps the centre of the button it names.
        const platform::Rect& button = options->answer->ok ? rcOkButton : rcNoButton;
        options->answer->x = (button.left + button.right) / 2;
        options->answer->y = (button.top + button.bottom) / 2;
    }
    if (!StartRun(*options, error)) {
        std::fprintf(stderr, "qxupgrader: %s\n", error.c_str());
        EndRun(RunEnd::Error, 2, error);
    }
    // The skin archive is a resource of this module (windres): nothing to register.
    const int32_t result = WinMain(platform::GetModuleHandle(), nullptr, u"", 0);
    if (result == 1) {
        std::fprintf(stderr, "qxupgrader: the upgrader could not start its window\n");
    } else if (result == -1) {
        // The entry's single-instance mutex: held by another upgrader, or not to be had.
        if (platform::GetLastError() == platform::kErrorAlreadyExists) {
            std::fprintf(stderr, "qxupgrader: another upgrader runs on this device (%s)\n",
                         options->device.string().c_str());
        } else {
            std::fprintf(stderr, "qxupgrader: cannot take the single-instance mutex (error %u)\n",
                         static_cast<unsigned>(platform::GetLastError()));
        }
    }
    EndRun(RunEnd::Exit, result & 0xFF);
}
