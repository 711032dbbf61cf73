// The upgrader on Windows: sets up the simulated device, then runs the
// program's entry as the device would. The command line is the Linux build's;
// its paths may be Linux paths under Wine (its drive Z: is the Linux root).
// The skin archive is a resource of this module (windres): nothing to register.
#include "app/CCeMainFrame.h"
#include "platform/Resources.h"
#include "platform/sim/DeviceRun.h"
#include "ui/ScreenLayout.h"

int main(int argc, char** argv) {
    platform::sim::UpgraderProgram program;
    program.entry = [] { return WinMain(platform::GetModuleHandle(), nullptr, u"", 0); };
    program.okButton = rcOkButton;
    program.noButton = rcNoButton;
    return platform::sim::RunUpgraderProgram(argc, argv, program);
}
