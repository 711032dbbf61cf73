// BMP files as the upgrader reads them (ui/BitmapFile.h), written by the tools:
// the file header, the 40-byte info header, the table after it (palette
// entries, or the bit-field masks), then the pixel rows bottom-up, each padded
// to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Gdi.h"
#include "platform/LittleEndian.h"
#include "ui/BitmapFile.h"

namespace tools {

struct BmpForm {
    uint16_t bitsPerPixel = 16; // 8 (a palette index a pixel) or 16
    uint32_t compression = platform::kBiRgb;
    // The info header's size field: 40, or more when the masks that follow
    // count as part of it.
    uint32_t infoHeaderSize = bitmap_file::kInfoHeaderSize;
    // Written after the 40-byte header: palette entries (0x00RRGGBB) or masks.
    std::vector<uint32_t> table;
    uint32_t colorsUsed = 0;
    uint32_t trailingBytes = 0; // zeros after the rows, counted in the file's size
};

// 5-6-5 pixels with their three masks after a 40-byte header, as the logos are.
inline BmpForm Rgb565Form() {
    return {16, platform::kBiBitFields, bitmap_file::kInfoHeaderSize, {0xF800, 0x07E0, 0x001F}};
}

// `pixel(x, y)`, top row first: a palette index, or the 16-bit pixel word.
using BmpPixel = std::function<uint32_t(int32_t x, int32_t y)>;

inline std::vector<uint8_t> EncodeBmp(const BmpForm& form, int32_t width, int32_t height,
                                      const BmpPixel& pixel) {
    namespace bmp = bitmap_file;
    constexpr uint32_t kPelsPerMeter = 2835; // 72 dpi
    const auto stride = static_cast<size_t>(bmp::RowSize(form.bitsPerPixel, width));
    const auto imageSize = static_cast<uint32_t>(stride * static_cast<size_t>(height));
    const auto pixelOffset = static_cast<uint32_t>(bmp::kColorTableAt + 4 * form.table.size());
    const uint32_t fileSize = pixelOffset + imageSize + form.trailingBytes;
    std::vector<uint8_t> out(fileSize, 0);
    platform::WriteLe16(out.data() + bmp::kTypeAt, bmp::kType);
    platform::WriteLe32(out.data() + bmp::kFileSizeAt, fileSize);
    platform::WriteLe32(out.data() + bmp::kPixelOffsetAt, pixelOffset);
    // The info header's fields where platform::BitmapInfoHeader lays them out.
    const auto field = [&](size_t offset) { return out.data() + bmp::kFileHeaderSize + offset; };
    using Info = platform::BitmapInfoHeader;
    platform::WriteLe32(field(offsetof(Info, size)), form.infoHeaderSize);
    platform::WriteLe32(field(offsetof(Info, width)), static_cast<uint32_t>(width));
    platform::WriteLe32(field(offsetof(Info, height)), static_cast<uint32_t>(height)); // bottom-up
    platform::WriteLe16(field(offsetof(Info, planes)), 1);
    platform::WriteLe16(field(offsetof(Info, bitCount)), form.bitsPerPixel);
    platform::WriteLe32(field(offsetof(Info, compression)), form.compression);
    platform::WriteLe32(field(offsetof(Info, sizeImage)), imageSize);
    platform::WriteLe32(field(offsetof(Info, xPelsPerMeter)), kPelsPerMeter);
    platform::WriteLe32(field(offsetof(Info, yPelsPerMeter)), kPelsPerMeter);
    platform::WriteLe32(field(offsetof(Info, clrUsed)), form.colorsUsed);
    uint8_t* at = out.data() + bmp::kColorTableAt;
    for (const uint32_t entry : form.table) {
        platform::WriteLe32(at, entry);
        at += 4;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + pixelOffset + static_cast<size_t>(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, y);
            if (form.bitsPerPixel == 8) {
                row[x] = static_cast<uint8_t>(value);
            } else {
                platform::WriteLe16(row + 2 * static_cast<size_t>(x), static_cast<uint16_t>(value));
            }
        }
    }
    return out;
}

} // namespace tools
