/*
 * Draws on an array of floating-point pixels and provides the inside tests for its shapes.
 * Rectangles and gradients overwrite pixels, while FillShape samples a test at points within each
 * pixel and lets Blend mix the colour in by the share that hit. Drawing is clipped to the canvas,
 * so callers may pass rectangles that reach past its edges. Values stay unrounded until To8
 * converts them for output.
 */
#include "tools/skingen/Canvas.h"

#include <algorithm>
#include <cmath>

namespace skingen {

Rgb8 To8(Color c) {
    // Clamps before narrowing, so a value pushed out of range, such as 257 or -2, becomes 255 or 0
    // and does not wrap.
    auto channel = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// Needs at least one stop, in rising order of position. Outside the stops the nearest end colour
// holds.
Color Sample(const ColorStops& stops, float t) {
    if (t <= stops.front().first) {
        return stops.front().second;
    }
    for (size_t i = 1; i < stops.size(); ++i) {
        // The previous stop is already below t here. Two stops at one position make a hard edge: t
        // exactly there takes the first colour, anything beyond starts from the second.
        if (t <= stops[i].first) {
            const float span = stops[i].first - stops[i - 1].first;
            return Mix(stops[i - 1].second, stops[i].second,
                       span > 0 ? (t - stops[i - 1].first) / span : 1.0f);
        }
    }
    return stops.back().second;
}

Canvas::Canvas(int width, int height, Color fill)
    : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

void Canvas::Blend(int x, int y, Color c, float alpha) {
    // Pixels outside are skipped, so callers need no bounds check of their own.
    if (Inside(x, y) && alpha > 0) {
        At(x, y) = Mix(At(x, y), c, std::min(alpha, 1.0f));
    }
}

void Canvas::FillRect(int left, int top, int right, int bottom, Color c) {
    // Right and bottom are exclusive, and an empty or reversed rectangle draws nothing.
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
            At(x, y) = c;
        }
    }
}

void Canvas::Gradient(int left, int top, int right, int bottom, const ColorStops& stops) {
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
        // Measured from the unclipped top, so a rectangle partly off the canvas keeps its slope.
        // Five rows give 0, 0.25, 0.5, 0.75 and 1; a single row takes the first stop.
        const float t = bottom - top > 1 ? float(y - top) / float(bottom - top - 1) : 0.0f;
        const Color c = Sample(stops, t);
        for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
            At(x, y) = c;
        }
    }
}

void Canvas::FillShape(int left, int top, int right, int bottom, const Shape& inside,
                       const std::function<Color(int, int)>& paint) {
    constexpr int kSamples = 4;
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in both
                    // directions. With 8 of the 16 inside, the colour is mixed in at 0.5.
                    hits += inside(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples);
                }
            }
            Blend(x, y, paint(x, y), float(hits) / (kSamples * kSamples));
        }
    }
}

void Canvas::FillShape(int left, int top, int right, int bottom, const Shape& inside, Color c) {
    FillShape(left, top, right, bottom, inside, [c](int, int) { return c; });
}

Canvas Canvas::Crop(int left, int top, int width, int height) const {
    Canvas out(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // At does no bounds check, so the cropped rectangle must lie wholly within this
            // canvas.
            out.At(x, y) = At(left + x, top + y);
        }
    }
    return out;
}

void Canvas::Compose(const Canvas& other, int x0, int y0, MagentaPixels magenta) {
    for (int y = 0; y < other.Height(); ++y) {
        for (int x = 0; x < other.Width(); ++x) {
            const Color c = other.At(x, y);
            // Only exact magenta is skipped; an edge pixel blended with it is copied.
            if (magenta == MagentaPixels::LeftOut && IsMagenta(c)) {
                continue;
            }
            if (Inside(x0 + x, y0 + y)) {
                At(x0 + x, y0 + y) = c;
            }
        }
    }
}

std::vector<uint32_t> Canvas::ToXrgb() const {
    std::vector<uint32_t> out;
    out.reserve(pixels_.size());
    for (const Color& pixel : pixels_) {
        const Rgb8 c = To8(pixel);
        out.push_back((uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b);
    }
    return out;
}

Shape RoundedRect(float left, float top, float right, float bottom, float radius) {
    return [=](float x, float y) {
        if (x < left || x >= right || y < top || y >= bottom) {
            return false;
        }
        // Finds the nearest point of the rectangle shrunk by the radius. With corner (0, 0) and
        // radius 3, (1, 1) is measured from (3, 3): 8 is within 9, so it is inside. The radius may
        // be at most half of either side, as clamp needs ordered limits.
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        const float dx = x - cx;
        const float dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
}

Shape Triangle(float ax, float ay, float bx, float by, float cx, float cy) {
    return [=](float x, float y) {
        auto side = [](float x1, float y1, float x2, float y2, float px, float py) {
            return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
        };
        const float d1 = side(ax, ay, bx, by, x, y);
        const float d2 = side(bx, by, cx, cy, x, y);
        const float d3 = side(cx, cy, ax, ay, x, y);
        const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        // Inside means no two sides disagree in sign, so the corners may run either way round, and
        // points on an edge count as inside.
        return !(negative && positive);
    };
}

Shape Capsule(float x1, float y1, float x2, float y2, float radius) {
    return [=](float x, float y) {
        const float vx = x2 - x1, vy = y2 - y1;
        const float length2 = vx * vx + vy * vy;
        // Position of the closest point along the line, held to its two ends by the clamp, which
        // makes the ends round. With equal end points the shape is a disc.
        float t = length2 > 0 ? ((x - x1) * vx + (y - y1) * vy) / length2 : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        const float dx = x - (x1 + t * vx), dy = y - (y1 + t * vy);
        return dx * dx + dy * dy <= radius * radius;
    };
}

Shape OpenRing(float cx, float cy, float inner, float outer, float gapDegrees) {
    return [=](float x, float y) {
        const float dx = x - cx, dy = y - cy;
        const float d2 = dx * dx + dy * dy;
        if (d2 < inner * inner || d2 > outer * outer) {
            return false;
        }
        // Y grows downward, so -dy makes straight up angle 0. The absolute value treats left and
        // right alike: a gap of 60 leaves out 30 degrees on each side.
        const float angleFromTop = std::abs(std::atan2(dx, -dy)) * 180.0f / 3.14159265f;
        return angleFromTop > gapDegrees / 2;
    };
}

} // namespace skingen
