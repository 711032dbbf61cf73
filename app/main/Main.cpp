// The upgrader on the host: sets up the simulated device, then runs the
// program's entry as the device would.
#include "app/CCeMainFrame.h"
#include "platform/Resources.h"
#include "platform/host/HostResources.h"
#include "platform/host/gui/Display.h"
#include "platform/host/gui/HostRun.h"
#include "platform/sim/DeviceRun.h"
#include "resources/EmbeddedResources.h"
#include "ui/ScreenLayout.h"

int main(int argc, char** argv) {
    using namespace platform::host;
    SetWindowDisplayMaker(&MakeWindowDisplay);
    for (const EmbeddedResource& resource : EmbeddedResources()) {
        RegisterResource(resource.id, resource.type, resource.data, resource.size);
    }
    platform::sim::UpgraderProgram program;
    program.entry = [] { return WinMain(platform::GetModuleHandle(), nullptr, u"", 0); };
    program.okButton = rcOkButton;
    program.noButton = rcNoButton;
    return platform::sim::RunUpgraderProgram(argc, argv, program);
}
