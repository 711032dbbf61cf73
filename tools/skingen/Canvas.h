// The drawing surface of the skin pictures: floating-point RGB pixels, filled
// rectangles, vertical gradients and anti-aliased shapes given as inside tests.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace skingen {

struct Color {
    float r = 0, g = 0, b = 0; // 0..255
};

constexpr Color Hex(uint32_t rgb) {
    return {float((rgb >> 16) & 0xFF), float((rgb >> 8) & 0xFF), float(rgb & 0xFF)};
}

constexpr Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour the screen leaves out when it draws the message panel.
inline constexpr Color kMagenta = Hex(0xFF00FF);

constexpr bool IsMagenta(Color c) {
    return c.r == 255 && c.g == 0 && c.b == 255;
}

// Whether a copy takes the key colour along or leaves it out, as the screen does.
enum class MagentaPixels { Copied, LeftOut };

// A colour rounded to the 8-bit channels of the files.
struct Rgb8 {
    uint8_t r, g, b;
};
Rgb8 To8(Color c);

// Colour stops of a gradient: position 0..1, colour.
using ColorStops = std::vector<std::pair<float, Color>>;
Color Sample(const ColorStops& stops, float t);

// An inside test in canvas coordinates (pixel centres at +0.5).
using Shape = std::function<bool(float, float)>;

class Canvas {
public:
    Canvas(int width, int height, Color fill = {});

    int Width() const { return width_; }
    int Height() const { return height_; }
    Color& At(int x, int y) { return pixels_[size_t(y) * width_ + x]; }
    const Color& At(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    void Blend(int x, int y, Color c, float alpha);
    void FillRect(int left, int top, int right, int bottom, Color c);
    // Vertical gradient through the stops (position 0..1 within the rectangle).
    void Gradient(int left, int top, int right, int bottom, const ColorStops& stops);
    // Fills a shape within the rectangle, anti-aliased by 4 x 4 supersampling;
    // `paint` gives the colour at a pixel (for gradients inside shapes).
    void FillShape(int left, int top, int right, int bottom, const Shape& inside,
                   const std::function<Color(int, int)>& paint);
    void FillShape(int left, int top, int right, int bottom, const Shape& inside, Color c);

    Canvas Crop(int left, int top, int width, int height) const;
    // Copies `other` onto this canvas at (x0, y0).
    void Compose(const Canvas& other, int x0, int y0, MagentaPixels magenta);
    // The pixels as 0x00RRGGBB, row after row.
    std::vector<uint32_t> ToXrgb() const;

private:
    int width_;
    int height_;
    std::vector<Color> pixels_;
};

// Shapes.
Shape RoundedRect(float left, float top, float right, float bottom, float radius);
Shape Triangle(float ax, float ay, float bx, float by, float cx, float cy);
// A thick line with round ends.
Shape Capsule(float x1, float y1, float x2, float y2, float radius);
// A ring between two radii, open over `gapDegrees` around the top.
Shape OpenRing(float cx, float cy, float inner, float outer, float gapDegrees);

} // namespace skingen
