// Registers the program's embedded resources with the host's resource table,
// as the upgrader does at start.
#pragma once

#include "platform/host/HostResources.h"
#include "resources/EmbeddedResources.h"

namespace qxtest {

inline void RegisterEmbeddedResources() {
    for (const EmbeddedResource& resource : EmbeddedResources()) {
        platform::host::RegisterResource(resource.id, resource.type, resource.data, resource.size);
    }
}

} // namespace qxtest
