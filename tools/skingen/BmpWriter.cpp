#include "tools/skingen/BmpWriter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/Gdi.h"
#include "platform/LittleEndian.h"
#include "tools/common/BmpFile.h"
#include "ui/BitmapFile.h"

namespace skingen {

namespace {

namespace bmp = bitmap_file;

// The info header is read back as the struct lays it out, as the upgrader reads it.
static_assert(std::endian::native == std::endian::little);

// Every file ends in two padding bytes, as the pictures the screen was laid out
// with did.
constexpr uint32_t kTrailingPadding = 2;
// The three 5-6-5 masks and a zero alpha mask, counted in a 56-byte info header.
constexpr uint32_t kMasks[] = {0xF800, 0x07E0, 0x001F, 0};
// 40 + 16 = 56 bytes, the size the header states for itself, masks included.
constexpr uint32_t kMaskedInfoHeaderSize = bmp::kInfoHeaderSize + sizeof(kMasks);
constexpr uint16_t kKey565 = 0xF81F; // magenta

// Packs to 0x00RRGGBB, so keys order by red, then green, then blue, and Quantize can unpack them
// with shifts.
uint32_t Key(Rgb8 c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// Median cut: splits the colour box with the widest spread, weighted by how
// many pixels it holds, until there are `count` boxes.
std::vector<Rgb8> Quantize(const std::map<uint32_t, uint32_t>& histogram, size_t count) {
    struct Entry {
        Rgb8 color;
        uint32_t weight;
    };
    std::vector<Entry> entries;
    for (const auto& [key, weight] : histogram) {
        entries.push_back({{uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}, weight});
    }
    struct ColourBox {
        // A half-open range of entries. Boxes never overlap, so sorting one in place leaves the
        // others alone.
        size_t begin, end;
    };
    auto channel = [](const Rgb8& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; };
    auto spread = [&](const ColourBox& box, int& axis) {
        // Starting below zero means that axis is set even when all channels are flat. On a tie the
        // earlier channel stays, red before green before blue.
        int best = -1;
        for (int a = 0; a < 3; ++a) {
            int lo = 255, hi = 0;
            for (size_t i = box.begin; i < box.end; ++i) {
                lo = std::min<int>(lo, channel(entries[i].color, a));
                hi = std::max<int>(hi, channel(entries[i].color, a));
            }
            if (hi - lo > best) {
                best = hi - lo;
                axis = a;
            }
        }
        return best;
    };
    std::vector<ColourBox> boxes = {{0, entries.size()}};
    while (boxes.size() < count) {
        double bestScore = 0;
        size_t bestBox = boxes.size();
        int bestAxis = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) {
                continue;
            }
            int axis = 0;
            const int s = spread(boxes[b], axis);
            double weight = 0;
            for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
                weight += entries[i].weight;
            }
            // The root softens the pull of large plain areas: spread 40 over 100 pixels scores 400
            // and beats spread 10 over 900 pixels with 300, which the plain weight would reverse.
            const double score = s * std::sqrt(weight);
            if (s > 0 && score > bestScore) {
                bestScore = score;
                bestBox = b;
                bestAxis = axis;
            }
        }
        if (bestBox == boxes.size()) {
            break; // every box holds one colour
        }
        ColourBox& box = boxes[bestBox];
        // Keys are distinct, so the tie-break gives a full order and the palette does not depend
        // on how the sort treats equal elements.
        std::sort(entries.begin() + long(box.begin), entries.begin() + long(box.end),
                  [&](const Entry& a, const Entry& b) {
                      return channel(a.color, bestAxis) < channel(b.color, bestAxis) ||
                             (channel(a.color, bestAxis) == channel(b.color, bestAxis) &&
                              Key(a.color) < Key(b.color));
                  });
        double total = 0, half = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            total += entries[i].weight;
        }
        size_t split = box.begin + 1;
        // Cuts after the entry that brings the lower part to half the pixels: weights 5, 2, 1
        // split after the first. Stopping before the last entry leaves both parts non-empty, so 1,
        // 1, 6 splits as 1, 1 and 6.
        for (size_t i = box.begin; i < box.end - 1; ++i) {
            half += entries[i].weight;
            split = i + 1;
            if (half >= total / 2) {
                break;
            }
        }
        const ColourBox upper{split, box.end};
        // The box is shortened before the push_back, which may move the vector and leave this
        // reference dangling.
        box.end = split;
        boxes.push_back(upper);
    }
    std::vector<Rgb8> palette;
    for (const ColourBox& box : boxes) {
        // The entry is the mean of the box's colours weighted by pixel count. The divisor is above
        // zero as long as the picture has pixels, because each counted colour occurs at least
        // once.
        double r = 0, g = 0, b = 0, w = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            r += entries[i].color.r * double(entries[i].weight);
            g += entries[i].color.g * double(entries[i].weight);
            b += entries[i].color.b * double(entries[i].weight);
            w += entries[i].weight;
        }
        palette.push_back({uint8_t(std::lround(r / w)), uint8_t(std::lround(g / w)),
                           uint8_t(std::lround(b / w))});
    }
    return palette;
}

uint16_t To565(Rgb8 c) {
    return uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

} // namespace

std::vector<uint8_t> PaletteBitmap(const Canvas& canvas, uint32_t colorsUsed) {
    std::map<uint32_t, uint32_t> histogram;
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            ++histogram[Key(To8(canvas.At(x, y)))];
        }
    }
    std::vector<Rgb8> palette = Quantize(histogram, colorsUsed);
    const size_t used = palette.size();
    while (palette.size() < colorsUsed) {
        palette.push_back(palette.back()); // unused spare entries
    }
    std::unordered_map<uint32_t, uint8_t> nearest;
    auto indexOf = [&](Rgb8 c) {
        auto [it, added] = nearest.try_emplace(Key(c), 0);
        if (added) {
            long best = LONG_MAX;
            for (size_t i = 0; i < used; ++i) {
                const long dr = long(palette[i].r) - c.r, dg = long(palette[i].g) - c.g,
                           db = long(palette[i].b) - c.b;
                const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < best) {
                    best = d;
                    it->second = uint8_t(i);
                }
            }
        }
        return it->second;
    };

    tools::BmpForm form;
    form.bitsPerPixel = 8;
    form.colorsUsed = colorsUsed;
    form.trailingBytes = kTrailingPadding;
    for (const Rgb8& c : palette) {
        form.table.push_back(Key(c));
    }
    return tools::EncodeBmp(form, canvas.Width(), canvas.Height(),
                            [&](int32_t x, int32_t y) { return indexOf(To8(canvas.At(x, y))); });
}

std::vector<uint8_t> Rgb565Bitmap(const Canvas& canvas) {
    static constexpr int kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    tools::BmpForm form;
    form.compression = platform::kBiBitFields;
    form.infoHeaderSize = kMaskedInfoHeaderSize;
    form.table.assign(std::begin(kMasks), std::end(kMasks));
    form.trailingBytes = kTrailingPadding;
    return tools::EncodeBmp(form, canvas.Width(), canvas.Height(), [&](int32_t x, int32_t y) {
        const Color c = canvas.At(x, y);
        if (IsMagenta(c)) {
            return uint32_t{kKey565};
        }
        // A small ordered pattern of offsets of up to half a step.
        const float d = (kBayer[y % 4][x % 4] + 0.5f) / 16.0f - 0.5f;
        const Color dithered{c.r + d * 8, c.g + d * 4, c.b + d * 8};
        const uint16_t v = To565(To8(dithered));
        return uint32_t{v == kKey565 ? uint16_t(kKey565 - 1) : v}; // never the key by accident
    });
}

Canvas ReadBitmap(const std::vector<uint8_t>& file) {
    platform::BitmapInfoHeader info;
    std::memcpy(&info, file.data() + bmp::kFileHeaderSize, sizeof(info));
    const uint32_t offset = platform::ReadLe32(file.data() + bmp::kPixelOffsetAt);
    const auto stride = size_t(bmp::RowSize(info.bitCount, info.width));
    Canvas canvas(info.width, info.height);
    for (int y = 0; y < info.height; ++y) {
        // Undoes the bottom-up order: canvas row 0 is the last row stored.
        const uint8_t* row = file.data() + offset + size_t(info.height - 1 - y) * stride;
        for (int x = 0; x < info.width; ++x) {
            if (info.bitCount == 8) {
                const uint8_t* entry = file.data() + bmp::kColorTableAt + size_t(row[x]) * 4;
                canvas.At(x, y) = {float(entry[2]), float(entry[1]), float(entry[0])};
            } else {
                const uint32_t v = platform::ReadLe16(row + size_t(x) * 2);
                const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                // Repeating the high bits in the low ones maps 31 and 63 to 255 and 0 to 0. The
                // key 0xF81F therefore comes back as exactly 255, 0, 255, which IsMagenta needs.
                canvas.At(x, y) = {float((r << 3) | (r >> 2)), float((g << 2) | (g >> 4)),
                                   float((b << 3) | (b >> 2))};
            }
        }
    }
    return canvas;
}

} // namespace skingen
