// PNG files of the simulated device's screen and of the tools' previews
// (8-bit RGB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::sim {

// Writes `height` rows of `width` pixels, 0x00RRGGBB each, row after row, as
// the file `file`, whole or not at all (OutputFile). False with `error` set
// when it cannot.
bool WritePng(const uint32_t* pixels, int32_t width, int32_t height,
              const std::filesystem::path& file, std::string& error);

} // namespace platform::sim
