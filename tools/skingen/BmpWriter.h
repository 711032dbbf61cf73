// The skin pictures as the BMP files the upgrader reads (ui/BitmapFile.h), and
// those files read back for the previews.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/skingen/Canvas.h"

namespace skingen {

// An 8-bit palette bitmap whose table has exactly `colorsUsed` entries (median
// cut over the picture's colours).
std::vector<uint8_t> PaletteBitmap(const Canvas& canvas, uint32_t colorsUsed);

// A 16-bit 5-6-5 bitmap with a 56-byte info header (three masks and a zero
// alpha mask). Gradients are dithered against banding; pure magenta stays
// exactly the key colour 0xF81F and nothing else becomes it.
std::vector<uint8_t> Rgb565Bitmap(const Canvas& canvas);

// What PaletteBitmap or Rgb565Bitmap wrote, as the program will see it.
Canvas ReadBitmap(const std::vector<uint8_t>& file);

} // namespace skingen
