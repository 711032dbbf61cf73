#include "tests/support/ResourceModule.h"

#include "platform/host/HostResources.h"
#include "tests/support/EmbeddedResources.h"

namespace qxtest {

// The host has one module, the program's: its table takes the test's resources
// (an empty one for a resource the module lacks: the host's table cannot drop
// one), and gets the program's own back at the end.
struct ResourceModule::Impl {};

ResourceModule::ResourceModule(const std::vector<TestResource>& resources) {
    for (const TestResource& resource : resources) {
        platform::host::RegisterResource(resource.id, resource.type, resource.bytes.data(),
                                         static_cast<uint32_t>(resource.bytes.size()));
    }
}

ResourceModule::~ResourceModule() {
    RegisterEmbeddedResources();
}

platform::ModuleHandle ResourceModule::Handle() const {
    return platform::GetModuleHandle();
}

} // namespace qxtest
