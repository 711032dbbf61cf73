// The upgrader on the host: sets up the simulated device, then runs the
// program's entry as the device would.
#include <cstdio>
#include <string>

#include "app/CCeMainFrame.h"
#include "platform/Resources.h"
#include "platform/host/Display.h"
#include "platform/host/HostResources.h"
#include "platform/host/HostRun.h"
#include "resources/EmbeddedResources.h"

int main(int argc, char** argv) {
    using namespace platform::host;
    std::string error;
    bool help = false;
    const auto options = platform::sim::ParseRunOptions(argc, argv, error, help);
    if (help) {
        std::fputs(platform::sim::RunUsage().c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "qxupgrader: %s\n(see qxupgrader --help)\n", error.c_str());
        return 2;
    }
    SetWindowDisplayMaker(&MakeWindowDisplay);
    if (!StartRun(*options, error)) {
        std::fprintf(stderr, "qxupgrader: %s\n", error.c_str());
        EndRun(RunEnd::Exit, 2);
    }
    for (const EmbeddedResource& resource : EmbeddedResources()) {
        RegisterResource(resource.id, resource.type, resource.data, resource.size);
    }
    const int32_t result = WinMain(platform::GetModuleHandle(), nullptr, u"", 0);
    if (result == 1) {
        std::fprintf(stderr, "qxupgrader: the upgrader could not start its window\n");
    }
    EndRun(RunEnd::Exit, result & 0xFF);
}
