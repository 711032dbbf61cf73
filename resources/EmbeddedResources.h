// The resources built into the program.
#pragma once

#include <cstdint>
#include <span>

struct EmbeddedResource {
    uint32_t id = 0;
    uint32_t type = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The embedded resources (the skin archive as raw-data resource 4), for a back
// end whose module has no resource section of its own to register at start.
std::span<const EmbeddedResource> EmbeddedResources();
