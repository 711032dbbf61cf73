// DIB sections (bottom-up pixel memory in the file's own format, converted on
// every read) and the colour-keyed stretched copy.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Gdi.h"
#include "platform/host/gui/HostGdi.h"

namespace platform {

namespace {

// Larger sections are refused: no picture of the system comes near, and the
// size arithmetic stays far from overflow.
constexpr int32_t kMaxDibDimension = 8192;

// One colour channel of a bit-field mask.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Channels narrower than 8 bits: every value widened, made once per mask
    // rather than once per pixel.
    std::array<uint8_t, 128> widened{};

    static Channel FromMask(uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask != 0) {
            c.shift = std::countr_zero(mask);
            c.bits = std::bit_width(mask >> c.shift);
        }
        if (c.bits > 0 && c.bits < 8) {
            for (uint32_t value = 0; value < (1u << c.bits); ++value) {
                c.widened[value] = Widen(value, c.bits);
            }
        }
        return c;
    }

    // A value of fewer than 8 bits as 8 bits, by repeating its bits so that the
    // full value becomes 0xFF (5-bit 0x1F -> 0xFF, 6-bit 0x20 -> 0x82).
    static uint8_t Widen(uint32_t value, int bits) {
        uint32_t result = 0;
        for (int position = 8 - bits;; position -= bits) {
            result |= position >= 0 ? value << position : value >> -position;
            if (position <= 0) {
                break;
            }
        }
        return static_cast<uint8_t>(result & 0xFF);
    }

    // The channel as 8 bits.
    uint32_t Expand(uint32_t pixel) const {
        if (bits == 0) {
            return 0;
        }
        const uint32_t value = (pixel & mask) >> shift;
        return bits >= 8 ? (value >> (bits - 8)) & 0xFF : widened[value];
    }

    uint32_t Reduce(uint32_t component) const {
        if (bits == 0) {
            return 0;
        }
        const uint32_t value = bits >= 8 ? component << (bits - 8) : component >> (8 - bits);
        return (value << shift) & mask;
    }
};

class DibSectionBitmap : public BitmapObject {
public:
    DibSectionBitmap(const BitmapInfo& info, int64_t stride, std::vector<uint8_t> memory)
        : info_(info), stride_(stride), memory_(std::move(memory)) {
        width = info.header.width;
        height = info.header.height;
        const uint16_t depth = info.header.bitCount;
        const bool masked = info.header.compression == kBiBitFields &&
                            (info.colors[0] | info.colors[1] | info.colors[2]) != 0;
        if (depth == 16) {
            SetMasks(masked ? info.colors[0] : 0x7C00, masked ? info.colors[1] : 0x03E0,
                     masked ? info.colors[2] : 0x001F);
        } else if (depth == 32) {
            SetMasks(masked ? info.colors[0] : 0x00FF0000, masked ? info.colors[1] : 0x0000FF00,
                     masked ? info.colors[2] : 0x000000FF);
        }
        if (depth <= 8) {
            // Colours used beyond the depth's range are not taken.
            const uint32_t full = 1u << depth;
            paletteSize_ =
                info.header.clrUsed > 0 && info.header.clrUsed < full ? info.header.clrUsed : full;
        }
    }

    uint32_t* Row(int32_t) override { return nullptr; }

    // A whole run of one row at once: a picture's conversion to the display
    // reads every pixel, so the depth is decided once per row, not per pixel.
    void ReadRow(int32_t x, int32_t y, int32_t count, uint32_t* out) const override {
        if (count <= 0) {
            return;
        }
        if (!Inside(x, y) || !Inside(x + count - 1, y)) {
            BitmapObject::ReadRow(x, y, count, out);
            return;
        }
        const uint8_t* row = RowBytes(y);
        const int32_t end = x + count;
        switch (info_.header.bitCount) {
        case 1:
        case 4:
        case 8:
            for (int32_t i = x; i < end; ++i) {
                *out++ = info_.colors[PaletteIndex(row, i)] & 0x00FFFFFF;
            }
            return;
        case 16:
            for (const uint8_t* p = row + x * 2; p != row + end * 2; p += 2) {
                *out++ = Compose(p[0] | (p[1] << 8));
            }
            return;
        case 24:
            for (const uint8_t* p = row + x * 3; p != row + end * 3; p += 3) {
                *out++ = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
            }
            return;
        case 32:
            for (const uint8_t* p = row + x * 4; p != row + end * 4; p += 4) {
                uint32_t v;
                std::memcpy(&v, p, 4);
                *out++ = Compose(v);
            }
            return;
        default:
            std::fill(out, out + count, 0u);
            return;
        }
    }

    uint32_t Pixel(int32_t x, int32_t y) const override {
        if (!Inside(x, y)) {
            return 0;
        }
        const uint8_t* row = RowBytes(y);
        switch (info_.header.bitCount) {
        case 1:
        case 4:
        case 8:
            return info_.colors[PaletteIndex(row, x)] & 0x00FFFFFF;
        case 16: {
            const uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
            return Compose(v);
        }
        case 24:
            return (uint32_t{row[x * 3 + 2]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) | row[x * 3];
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return Compose(v);
        }
        default:
            return 0;
        }
    }

    void SetPixel(int32_t x, int32_t y, uint32_t rgb) override {
        if (!Inside(x, y)) {
            return;
        }
        uint8_t* row = RowBytes(y);
        const uint16_t depth = info_.header.bitCount;
        switch (depth) {
        case 1:
        case 4:
        case 8: {
            const uint32_t index = NearestPaletteEntry(rgb);
            const int bitOffset = x * depth;
            const int shift = 8 - depth - bitOffset % 8;
            const auto fieldMask = static_cast<uint8_t>(((1u << depth) - 1) << shift);
            uint8_t& byte = row[bitOffset / 8];
            byte = static_cast<uint8_t>((byte & ~fieldMask) | ((index << shift) & fieldMask));
            break;
        }
        case 16: {
            const uint32_t v = Decompose(rgb);
            row[x * 2] = static_cast<uint8_t>(v);
            row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case 24:
            row[x * 3] = static_cast<uint8_t>(rgb);
            row[x * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(rgb >> 16);
            break;
        case 32: {
            const uint32_t v = Decompose(rgb);
            std::memcpy(row + x * 4, &v, 4);
            break;
        }
        default:
            return;
        }
        dirty = true;
    }

    int32_t BitsPerPixel() const override { return info_.header.bitCount; }
    void* Bits() override { return memory_.data(); }

private:
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    // Rows are stored bottom-up: the top row of the picture is the last in memory.
    const uint8_t* RowBytes(int32_t y) const { return memory_.data() + (height - 1 - y) * stride_; }
    uint8_t* RowBytes(int32_t y) { return memory_.data() + (height - 1 - y) * stride_; }

    uint32_t PaletteIndex(const uint8_t* row, int32_t x) const {
        const int depth = info_.header.bitCount;
        const int bitOffset = x * depth;
        const int shift = 8 - depth - bitOffset % 8;
        return (row[bitOffset / 8] >> shift) & ((1u << depth) - 1);
    }

    uint32_t NearestPaletteEntry(uint32_t rgb) const {
        uint32_t best = 0;
        int64_t bestDistance = INT64_MAX;
        for (uint32_t i = 0; i < paletteSize_; ++i) {
            const uint32_t c = info_.colors[i];
            const int64_t dr = int64_t((c >> 16) & 0xFF) - ((rgb >> 16) & 0xFF);
            const int64_t dg = int64_t((c >> 8) & 0xFF) - ((rgb >> 8) & 0xFF);
            const int64_t db = int64_t(c & 0xFF) - (rgb & 0xFF);
            const int64_t distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
                if (distance == 0) {
                    break;
                }
            }
        }
        return best;
    }

    void SetMasks(uint32_t red, uint32_t green, uint32_t blue) {
        red_ = Channel::FromMask(red);
        green_ = Channel::FromMask(green);
        blue_ = Channel::FromMask(blue);
    }
    uint32_t Compose(uint32_t v) const {
        return (red_.Expand(v) << 16) | (green_.Expand(v) << 8) | blue_.Expand(v);
    }
    uint32_t Decompose(uint32_t rgb) const {
        return red_.Reduce((rgb >> 16) & 0xFF) | green_.Reduce((rgb >> 8) & 0xFF) |
               blue_.Reduce(rgb & 0xFF);
    }

    BitmapInfo info_;
    int64_t stride_;
    std::vector<uint8_t> memory_;
    uint32_t paletteSize_ = 0;
    Channel red_, green_, blue_;
};

bool SupportedDepth(uint16_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

BitmapObject* BitmapOf(DcHandle dc) {
    return dc != nullptr ? dc->bitmap : nullptr;
}

} // namespace

BitmapHandle CreateDIBSection(DcHandle, const BitmapInfo* info, uint32_t usage, void** bits,
                              Handle section, uint32_t) {
    if (bits != nullptr) {
        *bits = nullptr;
    }
    // Only pixel memory of our own: no file mapping, RGB colour tables, bottom-up rows.
    if (info == nullptr || usage != kDibRgbColors || section != nullptr) {
        return nullptr;
    }
    const BitmapInfoHeader& header = info->header;
    if (header.size < sizeof(BitmapInfoHeader) || header.width <= 0 || header.height <= 0 ||
        header.width > kMaxDibDimension || header.height > kMaxDibDimension ||
        !SupportedDepth(header.bitCount)) {
        return nullptr;
    }
    const bool bitFieldsAllowed = header.bitCount == 16 || header.bitCount == 32;
    if (header.compression != kBiRgb && !(header.compression == kBiBitFields && bitFieldsAllowed)) {
        return nullptr;
    }
    const int64_t stride = ((int64_t{header.bitCount} * header.width + 31) & ~int64_t{31}) / 8;
    std::vector<uint8_t> memory;
    try {
        memory.assign(static_cast<size_t>(stride * header.height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* dib = new (std::nothrow) DibSectionBitmap(*info, stride, std::move(memory));
    if (dib == nullptr) {
        return nullptr;
    }
    if (bits != nullptr) {
        *bits = dib->Bits();
    }
    return dib;
}

bool TransparentImage(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height,
                      DcHandle source, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                      int32_t sourceHeight, uint32_t transparentColor) {
    BitmapObject* to = BitmapOf(target);
    BitmapObject* from = BitmapOf(source);
    if (to == nullptr || from == nullptr || width <= 0 || height <= 0 || sourceWidth <= 0 ||
        sourceHeight <= 0) {
        return false;
    }
    const uint32_t key = ColorRefToRgb(transparentColor);
    // Only the part of the target rectangle that lies on the target bitmap.
    const int32_t firstX = std::max(x, 0);
    const int32_t firstY = std::max(y, 0);
    const int64_t endX = std::min<int64_t>(int64_t{x} + width, to->width);
    const int64_t endY = std::min<int64_t>(int64_t{y} + height, to->height);
    for (int64_t ty = firstY; ty < endY; ++ty) {
        // Nearest neighbour: the source pixel under this target pixel.
        const int64_t sy = sourceY + (ty - y) * sourceHeight / height;
        if (sy < 0 || sy >= from->height) {
            continue;
        }
        uint32_t* row = to->Row(static_cast<int32_t>(ty));
        const uint32_t* sourceRow = from->Row(static_cast<int32_t>(sy));
        for (int64_t tx = firstX; tx < endX; ++tx) {
            const int64_t sx = sourceX + (tx - x) * sourceWidth / width;
            if (sx < 0 || sx >= from->width) {
                continue;
            }
            const uint32_t rgb = sourceRow != nullptr ? sourceRow[sx]
                                                      : from->Pixel(static_cast<int32_t>(sx),
                                                                    static_cast<int32_t>(sy));
            if (rgb == key) {
                continue;
            }
            if (row != nullptr) {
                row[tx] = rgb;
            } else {
                to->SetPixel(static_cast<int32_t>(tx), static_cast<int32_t>(ty), rgb);
            }
        }
    }
    to->dirty = true;
    return true;
}

} // namespace platform
