// Resources of the program's own module.
#pragma once

#include <cstdint>

namespace platform {

using ModuleHandle = void*;

constexpr uint32_t kResourceTypeRawData = 10; // RT_RCDATA
constexpr uint16_t kLanguageKorean = 1042;

struct ResourceData {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The module handle of the running program.
ModuleHandle GetModuleHandle();

// A resource's bytes, or {nullptr, 0} when it is missing.
ResourceData FindResourceData(ModuleHandle module, uint32_t id, uint32_t type);

} // namespace platform
