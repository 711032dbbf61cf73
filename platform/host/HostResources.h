// The host's resource table: the program's resources are registered at start
// (the embedded skin archive), and tests stand in their own.
#pragma once

#include <cstdint>

namespace platform::host {

// Makes a resource part of the module. The bytes are copied; a replaced
// resource's bytes stay valid for the life of the process.
void RegisterResource(uint32_t id, uint32_t type, const uint8_t* data, uint32_t size);

} // namespace platform::host
