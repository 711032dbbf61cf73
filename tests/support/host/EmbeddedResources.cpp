/*
 * Passes each entry of the embedded resource list to the host's resource table, with its id, type,
 * data and size.
 */
#include "tests/support/EmbeddedResources.h"

#include "platform/host/HostResources.h"
#include "resources/EmbeddedResources.h"

namespace qxtest {

void RegisterEmbeddedResources() {
    for (const EmbeddedResource& resource : EmbeddedResources()) {
        platform::host::RegisterResource(resource.id, resource.type, resource.data, resource.size);
    }
}

} // namespace qxtest
