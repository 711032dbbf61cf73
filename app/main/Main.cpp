// The upgrader on the host: sets up the simulated device, then runs the
// program's entry as the device would.
#include <cstdio>
#include <string>

#include "app/CCeMainFrame.h"
#include "platform/Resources.h"
#include "platform/host/HostResources.h"
#include "platform/host/HostRun.h"
#include "resources/EmbeddedResources.h"

int main(int argc, char** argv) {
    using namespace platform::host;
    std::string error;
    bool help = false;
    const auto options = ParseRunOptions(argc, argv, error, help);
    if (help) {
        std::fputs(RunUsage().c_str(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "qxupgrader: %s\n(see qxupgrader --help)\n", error.c_str());
        return 2;
    }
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
