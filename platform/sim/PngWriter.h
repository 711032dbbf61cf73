// Screenshots of the simulated device as PNG files (8-bit RGB).
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform::sim {

// Writes `height` rows of `width` pixels, 0x00RRGGBB each, row after row; false
// on failure.
bool WritePng(const uint32_t* pixels, int32_t width, int32_t height,
              const std::filesystem::path& file);

} // namespace platform::sim
