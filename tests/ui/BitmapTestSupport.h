// Helpers for the bitmap, control and skin tests: BMP file images built field
// by field, a drawing target whose pixels can be read, and zip archives in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Gdi.h"
#include "tests/support/MemorySurface.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace bmptest {

// Pixels nothing has drawn on.
constexpr uint32_t kUntouched = 0x00123456;

using tools::Put16;
using tools::Put32;
inline uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    return tools::Le32(in, at);
}
inline uint16_t Get16(const std::vector<uint8_t>& in, size_t at) {
    return tools::Le16(in, at);
}

// Packs raw pixel values (palette index, 16-bit word, or 0xRRGGBB for 24 and
// 32 bits) of a picture given top row first into bottom-up rows padded to 32 bits.
inline std::vector<uint8_t> PackRows(int32_t width, int32_t height, int bitsPerPixel,
                                     const std::function<uint32_t(int32_t, int32_t)>& value,
                                     uint8_t padding = 0) {
    const size_t stride = ((size_t(bitsPerPixel) * width + 31) / 32) * 4;
    std::vector<uint8_t> out(stride * height, padding);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + size_t(height - 1 - y) * stride;
        std::memset(row, 0, (size_t(bitsPerPixel) * width + 7) / 8);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            switch (bitsPerPixel) {
            case 1:
            case 4:
            case 8: {
                const int bit = x * bitsPerPixel;
                const int shift = 8 - bitsPerPixel - bit % 8;
                row[bit / 8] |= static_cast<uint8_t>(v << shift);
                break;
            }
            case 16:
                row[x * 2] = static_cast<uint8_t>(v);
                row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
                break;
            case 24:
                row[x * 3] = static_cast<uint8_t>(v);
                row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
                break;
            case 32:
                std::memcpy(row + x * 4, &v, 4);
                break;
            default:
                break;
            }
        }
    }
    return out;
}

// A BMP file image, field by field. Unset sizes and offsets are the consistent ones.
struct BmpImage {
    int32_t width = 4;
    int32_t height = 4;
    uint16_t bitsPerPixel = 16;
    uint32_t headerSize = 40;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> headerMasks; // written inside a header longer than 40 bytes
    std::vector<uint32_t> table;       // entries after the header (0x00RRGGBB or masks)
    std::vector<uint8_t> pixels;       // rows as stored
    std::optional<uint32_t> fileSize;
    std::optional<uint32_t> pixelOffset;
    uint32_t trailingBytes = 0;

    std::vector<uint8_t> Encode() const {
        // Odd header sizes are written as a 40-byte header; tests that want them
        // give the offsets themselves.
        const uint32_t layoutHeader = headerSize >= 40 && headerSize <= 124 ? headerSize : 40;
        const uint32_t offset =
            pixelOffset.value_or(14 + layoutHeader + uint32_t(table.size()) * 4);
        const uint32_t naturalSize = std::max<uint32_t>(offset, 54) + uint32_t(pixels.size());
        std::vector<uint8_t> out(naturalSize + trailingBytes, 0);
        out[0] = 'B';
        out[1] = 'M';
        Put32(out, 2, fileSize.value_or(uint32_t(out.size())));
        Put32(out, 10, offset);
        Put32(out, 14, headerSize);
        Put32(out, 18, uint32_t(width));
        Put32(out, 22, uint32_t(height));
        Put16(out, 26, 1);
        Put16(out, 28, bitsPerPixel);
        Put32(out, 30, compression);
        Put32(out, 34, uint32_t(pixels.size()));
        Put32(out, 46, colorsUsed);
        size_t at = 54;
        for (uint32_t mask : headerMasks) {
            if (at + 4 <= out.size()) {
                Put32(out, at, mask);
            }
            at += 4;
        }
        at = 14 + layoutHeader;
        for (uint32_t entry : table) {
            if (at + 4 <= out.size()) {
                Put32(out, at, entry);
            }
            at += 4;
        }
        if (offset + pixels.size() <= out.size()) {
            std::copy(pixels.begin(), pixels.end(), out.begin() + offset);
        }
        return out;
    }
};

// A 16-bit 5-6-5 picture with a 56-byte header, as the skin's pictures are made.
inline BmpImage Picture565(int32_t width, int32_t height,
                           const std::function<uint32_t(int32_t, int32_t)>& value) {
    BmpImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 16;
    image.headerSize = 56;
    image.compression = platform::kBiBitFields;
    image.headerMasks = {0xF800, 0x07E0, 0x001F, 0};
    image.pixels = PackRows(width, height, 16, value);
    return image;
}

inline BmpImage Solid565(int32_t width, int32_t height, uint16_t color) {
    return Picture565(width, height, [color](int32_t, int32_t) { return color; });
}

// 5-6-5 to 0x00RRGGBB with bit replication.
constexpr uint32_t Rgb565(uint16_t v) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// A drawing target of the screen's size unless told otherwise, filled with
// kUntouched.
class TargetSurface : public qxtest::MemorySurface {
public:
    TargetSurface(int32_t width = 800, int32_t height = 480) : MemorySurface(width, height) {
        Fill(kUntouched);
    }
    // Nothing was drawn on it.
    bool Untouched() const { return CountOther(kUntouched) == 0; }
};

using ZipFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A deflated zip archive of the given files, in memory.
inline std::vector<uint8_t> BuildZip(const ZipFiles& files) {
    std::vector<fwpack::ZipInput> entries;
    for (const auto& [name, bytes] : files) {
        fwpack::ZipInput entry;
        entry.name = name;
        entry.data = bytes;
        entries.push_back(std::move(entry));
    }
    return fwpack::BuildZip(entries);
}

} // namespace bmptest
