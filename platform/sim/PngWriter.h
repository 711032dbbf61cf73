// PNG files of the simulated device's screen and of the tools' previews
// (8-bit RGB).
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/ErrorOr.h"

namespace platform::sim {

// Writes `height` rows of `width` pixels, 0x00RRGGBB each, row after row, as
// the file `file`, whole or not at all (OutputFile); an error when it cannot.
ErrorOr<void> WritePng(const uint32_t* pixels, int32_t width, int32_t height,
                       const std::filesystem::path& file);

} // namespace platform::sim
