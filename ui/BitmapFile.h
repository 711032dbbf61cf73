// The layout of a BMP file as the upgrader reads its pictures: the 14-byte file
// header, the info header (platform::BitmapInfoHeader, its size first), the
// colour table or bit-field masks, and the pixel rows, bottom-up, each padded
// to 32 bits. Fields are little-endian.
#pragma once

#include <cstdint>

namespace bitmap_file {

inline constexpr uint16_t kType = 0x4D42; // "BM"
inline constexpr uint32_t kTypeAt = 0;
inline constexpr uint32_t kFileSizeAt = 2;
inline constexpr uint32_t kPixelOffsetAt = 10;
inline constexpr uint32_t kFileHeaderSize = 14;
// The info header starts right after the file header; the smallest is 40 bytes.
inline constexpr uint32_t kInfoHeaderSize = 40;
// The colour table always starts right after the 40-byte header.
inline constexpr uint32_t kColorTableAt = kFileHeaderSize + kInfoHeaderSize;

// Bytes of one pixel row, padded to 32 bits.
constexpr int64_t RowSize(uint16_t bitsPerPixel, int32_t width) {
    return ((int64_t{bitsPerPixel} * width + 31) & ~int64_t{31}) / 8;
}

} // namespace bitmap_file
