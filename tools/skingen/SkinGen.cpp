// skingen: draws the eight pictures of the upgrader's skin and packs them into
// the archive that the program embeds.
//
//   skingen [--font FILE] [--preview DIR] OUTPUT.zip
//
// The pictures are drawn in floating-point RGB, text with FreeType, then stored
// as the upgrader reads them: the two full-screen pictures as 8-bit palette
// bitmaps (255 and 235 colours used), the others as 16-bit 5-6-5 bit-field
// bitmaps with a 56-byte info header. Every file ends in two padding bytes, as
// the pictures the screen was laid out with did. The output depends only on the
// font file, so the archive is reproducible.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sim/OutputFile.h"
#include "ui/ScreenLayout.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- colours, canvas

struct Color {
    // Channels stay fractional while shapes and gradients are blended; To8 rounds them to bytes
    // only when a file is encoded.
    float r = 0, g = 0, b = 0; // 0..255
};

Color Hex(uint32_t rgb) {
    return {float((rgb >> 16) & 0xFF), float((rgb >> 8) & 0xFF), float(rgb & 0xFF)};
}

// Moves a towards b by t: from 100 to 200 at t = 0.25 a channel becomes 125. t isn't clamped, so a
// value outside 0..1 gives a colour beyond the two ends.
Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour key. Compose and Write565 compare its channels with ==, so a pixel meant to be left
// out must never be blended with anything.
const Color kMagenta = Hex(0xFF00FF);

// A grid of colours stored row by row, top row first. Rectangles are half-open: left and top
// belong to them, right and bottom don't. The drawing methods clip at the edges, but At doesn't
// check its coordinates.
class Canvas {
public:
    Canvas(int width, int height, Color fill = {})
        : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    Color& At(int x, int y) { return pixels_[size_t(y) * width_ + x]; }
    const Color& At(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Points off the canvas are ignored, which lets glyphs and shapes hang over an edge. Alpha
    // above 1 is cut to 1, so the result can't overshoot c.
    void Blend(int x, int y, Color c, float alpha) {
        if (Inside(x, y) && alpha > 0) {
            At(x, y) = Mix(At(x, y), c, std::min(alpha, 1.0f));
        }
    }

    void FillRect(int left, int top, int right, int bottom, Color c) {
        for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
            for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
                At(x, y) = c;
            }
        }
    }

    // Vertical gradient through colour stops (position 0..1 within the rectangle).
    void Gradient(int left, int top, int right, int bottom,
                  const std::vector<std::pair<float, Color>>& stops) {
        for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
            // Dividing by the height minus one gives the last row exactly 1: with top 0 and bottom
            // 480, row 479 is at 479 / 479. A rectangle one row high would divide by zero and
            // takes position 0 instead.
            const float t = bottom - top > 1 ? float(y - top) / float(bottom - top - 1) : 0.0f;
            const Color c = Sample(stops, t);
            for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
                At(x, y) = c;
            }
        }
    }

    // The stops must be sorted by position and the list must not be empty. Outside the stops the
    // end colours are held. With stops at 0 and 0.55, t = 0.11 mixes their colours at 0.11 / 0.55
    // = 0.2.
    static Color Sample(const std::vector<std::pair<float, Color>>& stops, float t) {
        if (t <= stops.front().first) {
            return stops.front().second;
        }
        for (size_t i = 1; i < stops.size(); ++i) {
            if (t <= stops[i].first) {
                const float span = stops[i].first - stops[i - 1].first;
                return Mix(stops[i - 1].second, stops[i].second,
                           span > 0 ? (t - stops[i - 1].first) / span : 1.0f);
            }
        }
        return stops.back().second;
    }

    // Fills a shape given as an inside test, anti-aliased by 4 x 4 supersampling.
    // `paint` gives the colour at a pixel (for gradients inside shapes).
    void FillShape(int left, int top, int right, int bottom,
                   const std::function<bool(float, float)>& inside,
                   const std::function<Color(int, int)>& paint) {
        // Each pixel is tested at 16 points, at offsets 0.125, 0.375, 0.625 and 0.875 both ways,
        // and the share of hits becomes the alpha: 8 hits blend at 0.5. The bounds only limit
        // which pixels are visited, so a box too tight for the shape cuts it off.
        constexpr int kSamples = 4;
        for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
            for (int x = std::max(left, 0); x < std::min(right, width_); ++x) {
                int hits = 0;
                for (int sy = 0; sy < kSamples; ++sy) {
                    for (int sx = 0; sx < kSamples; ++sx) {
                        hits += inside(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples);
                    }
                }
                // paint is called even where no sample hit, so it must give a colour for the whole
                // box; Blend then drops the zero alpha.
                Blend(x, y, paint(x, y), float(hits) / (kSamples * kSamples));
            }
        }
    }

    void FillShape(int left, int top, int right, int bottom,
                   const std::function<bool(float, float)>& inside, Color c) {
        FillShape(left, top, right, bottom, inside, [c](int, int) { return c; });
    }

    // The source rectangle must lie wholly on this canvas, since the reads go through At. For the
    // buttons this holds only while the layout keeps them inside the panel.
    Canvas Crop(int left, int top, int width, int height) const {
        Canvas out(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.At(x, y) = At(left + x, top + y);
            }
        }
        return out;
    }

    // Copies `other` onto this canvas at (x, y), leaving out pure magenta.
    void Compose(const Canvas& other, int x0, int y0, bool keyed) {
        for (int y = 0; y < other.Height(); ++y) {
            for (int x = 0; x < other.Width(); ++x) {
                const Color c = other.At(x, y);
                if (keyed && c.r == 255 && c.g == 0 && c.b == 255) {
                    continue;
                }
                if (Inside(x0 + x, y0 + y)) {
                    At(x0 + x, y0 + y) = c;
                }
            }
        }
    }

private:
    int width_;
    int height_;
    std::vector<Color> pixels_;
};

// ---------------------------------------------------------------- shapes

std::function<bool(float, float)> RoundedRect(float left, float top, float right, float bottom,
                                              float radius) {
    // Compares the point with the nearest point of the rectangle shrunk by the radius, so only the
    // corners are cut. In a 100 x 50 shape with radius 10, (1, 1) is clamped to (10, 10), lies
    // 12.7 away and is outside. The radius must not exceed half the shorter side, or clamp gets
    // its bounds in the wrong order.
    return [=](float x, float y) {
        if (x < left || x >= right || y < top || y >= bottom) {
            return false;
        }
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        const float dx = x - cx;
        const float dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
}

std::function<bool(float, float)> Triangle(float ax, float ay, float bx, float by, float cx,
                                           float cy) {
    return [=](float x, float y) {
        // The cross product whose sign tells on which side of an edge the point lies. A point is
        // inside when no two signs differ, so the corners may be given in either direction, and a
        // point on an edge counts as inside.
        auto side = [](float x1, float y1, float x2, float y2, float px, float py) {
            return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
        };
        const float d1 = side(ax, ay, bx, by, x, y);
        const float d2 = side(bx, by, cx, cy, x, y);
        const float d3 = side(cx, cy, ax, ay, x, y);
        const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        return !(negative && positive);
    };
}

// A thick line with round ends.
std::function<bool(float, float)> Capsule(float x1, float y1, float x2, float y2, float radius) {
    return [=](float x, float y) {
        const float vx = x2 - x1, vy = y2 - y1;
        const float length2 = vx * vx + vy * vy;
        // The point's projection onto the segment, as a share of its length; clamping it to 0..1
        // makes the ends round. When both end points are equal, t stays 0 and the shape is a disc,
        // which the dot of the warning sign and the ends of the power ring use.
        float t = length2 > 0 ? ((x - x1) * vx + (y - y1) * vy) / length2 : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        const float dx = x - (x1 + t * vx), dy = y - (y1 + t * vy);
        return dx * dx + dy * dy <= radius * radius;
    };
}

// A ring between two radii, open over `gapDegrees` around the top.
std::function<bool(float, float)> OpenRing(float cx, float cy, float inner, float outer,
                                           float gapDegrees) {
    return [=](float x, float y) {
        const float dx = x - cx, dy = y - cy;
        const float d2 = dx * dx + dy * dy;
        if (d2 < inner * inner || d2 > outer * outer) {
            return false;
        }
        // With y growing downwards, atan2(dx, -dy) is zero straight up, and abs treats left and
        // right alike. A gap of 80 leaves the ring open up to 40 degrees on either side of the
        // top.
        const float angleFromTop = std::abs(std::atan2(dx, -dy)) * 180.0f / 3.14159265f;
        return angleFromTop > gapDegrees / 2;
    };
}

// ---------------------------------------------------------------- text

std::u32string Decode(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Expects well-formed UTF-8, as the lead byte alone decides the length; 0x3F >> extra
        // keeps its payload bits. For EC 97 85 that is 0xEC & 0x0F = 0x0C, and appending 0x17 and
        // 0x05 gives 0xC5C5.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Holds one FreeType library and the face opened from it; copying is disabled because two owners
// would release both handles twice. Measure and the drawing methods all go through Run, so
// centring uses the same widths that are drawn.
class Font {
public:
    explicit Font(const fs::path& file) {
        if (FT_Init_FreeType(&library_) != 0 ||
            FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
            throw std::runtime_error("cannot load font " + file.string());
        }
    }
    ~Font() {
        if (face_ != nullptr) {
            // The face has to go first: FT_Done_FreeType also discards the faces of its library,
            // so in the reverse order this call would touch freed memory.
            FT_Done_Face(face_);
        }
        if (library_ != nullptr) {
            FT_Done_FreeType(library_);
        }
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int Measure(std::string_view text, int pixels) { return Run(text, pixels, nullptr, 0, 0, {}); }

    // Draws `text` with its baseline at `baseline`, starting at x.
    void Draw(Canvas& canvas, std::string_view text, int pixels, int x, int baseline, Color c) {
        Run(text, pixels, &canvas, x, baseline, c);
    }

    void DrawCentered(Canvas& canvas, std::string_view text, int pixels, int centerX, int baseline,
                      Color c) {
        Draw(canvas, text, pixels, centerX - Measure(text, pixels) / 2, baseline, c);
    }

    // Text with a soft dark shadow one pixel below, for legibility on gradients.
    void DrawCenteredShadowed(Canvas& canvas, std::string_view text, int pixels, int centerX,
                              int baseline, Color c, Color shadow) {
        // Measured once, so that both passes start at the same x. The shadow pass must come first,
        // or it would darken the text.
        const int x = centerX - Measure(text, pixels) / 2;
        Run(text, pixels, &canvas, x, baseline + 2, shadow, 0.55f);
        Run(text, pixels, &canvas, x, baseline, c);
    }

private:
    // Lays the glyphs out from x and returns the advance; with a null canvas the same steps run
    // without drawing. opacity scales each glyph's coverage, so coverage 128 at 0.55 blends with
    // alpha 0.276.
    int Run(std::string_view text, int pixels, Canvas* canvas, int x, int baseline, Color c,
            float opacity = 1.0f) {
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
        int pen = x;
        FT_UInt previous = 0;
        for (char32_t cp : Decode(text)) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, cp);
            // Glyph 0 stands for a character the face lacks, and previous starts at 0, so kerning
            // is looked up only between two glyphs the face has.
            if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face_)) {
                FT_Vector kerning;
                FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kerning);
                // FreeType gives this distance and the advance below in 1/64 pixel. The shift
                // drops the fraction: 640 and 650 both become 10.
                pen += static_cast<int>(kerning.x >> 6);
            }
            if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
                // A glyph that fails to load adds no advance, and previous keeps the last one that
                // did load.
                continue;
            }
            const FT_GlyphSlot slot = face_->glyph;
            if (canvas != nullptr) {
                const FT_Bitmap& bitmap = slot->bitmap;
                for (unsigned row = 0; row < bitmap.rows; ++row) {
                    for (unsigned column = 0; column < bitmap.width; ++column) {
                        const uint8_t coverage = bitmap.buffer[row * bitmap.pitch + column];
                        // bitmap_top counts upwards from the baseline, hence the subtraction: with
                        // baseline 178 and bitmap_top 30 the first row lands on y = 148.
                        canvas->Blend(pen + slot->bitmap_left + int(column),
                                      baseline - slot->bitmap_top + int(row), c,
                                      opacity * coverage / 255.0f);
                    }
                }
            }
            pen += static_cast<int>(slot->advance.x >> 6);
            previous = glyph;
        }
        return pen - x;
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// ---------------------------------------------------------------- the pictures

// The screen's fixed rectangles, as the upgrader places the pictures.
constexpr int kScreenWidth = ::kScreenWidth;
// The leading :: reaches the global constant; without it the initialiser would refer to the
// constant being declared here.
constexpr int kScreenHeight = ::kScreenHeight;

// Trough of the progress bar in the background: the bar covers it exactly.
constexpr int kTroughLeft = rcProgressBar.left, kTroughTop = rcProgressBar.top,
              kTroughRight = rcProgressBar.right, kTroughBottom = rcProgressBar.bottom;
// The message panel on the screen, and the rectangles inside it (screen coordinates).
constexpr int kPanelLeft = rcMessagePanel.left, kPanelTop = rcMessagePanel.top,
              kPanelWidth = rcMessagePanel.right - rcMessagePanel.left,
              kPanelHeight = rcMessagePanel.bottom - rcMessagePanel.top;
// Both buttons use the OK button's top and size. The No pictures therefore fit their place only
// while the two rectangles of the layout agree in all but their horizontal position.
constexpr int kOkLeft = rcOkButton.left, kNoLeft = rcNoButton.left, kButtonTop = rcOkButton.top;
constexpr int kButtonWidth = rcOkButton.right - rcOkButton.left,
              kButtonHeight = rcOkButton.bottom - rcOkButton.top;
constexpr int kBodyLeft = rcMessageBody.left, kBodyTop = rcMessageBody.top;

const Color kTextWhite = Hex(0xFFFFFF);
const Color kTextSoft = Hex(0xB9C6D8);
const Color kWarning = Hex(0xFFC04D);
const Color kShadow = Hex(0x000000);

// The shared dark backdrop of the two full-screen pictures: a deep blue-grey
// gradient with a faint glow behind the centre.
Canvas Backdrop(float glowY) {
    Canvas canvas(kScreenWidth, kScreenHeight);
    canvas.Gradient(0, 0, kScreenWidth, kScreenHeight,
                    {{0.0f, Hex(0x1E2A3C)}, {0.55f, Hex(0x121A26)}, {1.0f, Hex(0x0A0E15)}});
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const float dx = (x - 400.0f) / 420.0f, dy = (y - glowY) / 260.0f;
            // An elliptical glow that reaches zero 420 pixels to either side and 260 above and
            // below its centre; squaring it softens the rim. The centre gets 22 % of the blue, a
            // point half way out 0.22 * 0.75 * 0.75, about 12 %.
            const float glow = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
            canvas.Blend(x, y, Hex(0x3A5A85), 0.22f * glow * glow);
        }
    }
    // A thin accent line under the top edge and a darker footer strip.
    canvas.FillRect(0, 0, kScreenWidth, 3, Hex(0xF59E1B));
    // Overwrites the rows from 448 down, glow included, so it has to follow the glow loop.
    canvas.Gradient(0, 448, kScreenWidth, kScreenHeight, {{0, Hex(0x0A0E15)}, {1, Hex(0x06080C)}});
    canvas.FillRect(0, 447, kScreenWidth, 448, Hex(0x223045));
    return canvas;
}

// A chip with a downward arrow: the upgrade emblem above the heading.
void DrawUpgradeEmblem(Canvas& canvas, int cx, int cy) {
    const Color body = Hex(0x2B3D57), rim = Hex(0x6F8AB0), pin = Hex(0x8CA3C4);
    // Five bars each way at offsets -22, -11, 0, 11 and 22, drawn right through the chip. The rim
    // and body painted later hide the middle, since they end 29 pixels from the centre and the
    // bars 37, so stubs of 8 pixels remain.
    for (int i = -2; i <= 2; ++i) {
        const float offset = i * 11.0f;
        canvas.FillShape(cx - 40, cy - 40, cx + 40, cy + 40,
                         RoundedRect(cx + offset - 3, cy - 37, cx + offset + 3, cy + 37, 2), pin);
        canvas.FillShape(cx - 40, cy - 40, cx + 40, cy + 40,
                         RoundedRect(cx - 37, cy + offset - 3, cx + 37, cy + offset + 3, 2), pin);
    }
    canvas.FillShape(cx - 32, cy - 32, cx + 32, cy + 32,
                     RoundedRect(cx - 29, cy - 29, cx + 29, cy + 29, 7), rim);
    canvas.FillShape(cx - 32, cy - 32, cx + 32, cy + 32,
                     RoundedRect(cx - 26, cy - 26, cx + 26, cy + 26, 5), body);
    const Color arrow = Hex(0xFFB23F);
    canvas.FillShape(cx - 20, cy - 22, cx + 20, cy + 22, Capsule(cx, cy - 15, cx, cy + 4, 4.5f),
                     arrow);
    // The head begins at cy + 1, above the shaft's end at cy + 4, so the two overlap without a
    // seam.
    canvas.FillShape(cx - 20, cy - 22, cx + 20, cy + 22,
                     Triangle(cx - 14, cy + 1, cx + 14, cy + 1, cx, cy + 17), arrow);
}

// cx is the middle of the sign and top its upper edge. The proportions follow size, so the same
// code serves the 22-pixel signs beside the warnings and the 64-pixel one on the panel.
void DrawWarningSign(Canvas& canvas, float cx, float top, float size, Color fill, Color mark) {
    const float h = size * 0.88f;
    const int l = int(cx - size / 2) - 2, r = int(cx + size / 2) + 2;
    const int t = int(top) - 2, b = int(top + h) + 2;
    // A rounded look: the triangle drawn as its outline capsules plus the fill.
    const float ax = cx, ay = top + 2, bx = cx - size / 2 + 2, by = top + h - 1,
                qx = cx + size / 2 - 2;
    canvas.FillShape(l, t, r, b, Triangle(ax, ay, bx, by, qx, by), fill);
    const float round = size * 0.06f;
    canvas.FillShape(l, t, r, b, Capsule(ax, ay, bx, by, round), fill);
    canvas.FillShape(l, t, r, b, Capsule(bx, by, qx, by, round), fill);
    canvas.FillShape(l, t, r, b, Capsule(qx, by, ax, ay, round), fill);
    const float stroke = size * 0.055f;
    canvas.FillShape(l, t, r, b, Capsule(cx, top + h * 0.36f, cx, top + h * 0.66f, stroke), mark);
    canvas.FillShape(l, t, r, b, Capsule(cx, top + h * 0.81f, cx, top + h * 0.81f, stroke * 1.1f),
                     mark);
}

// A rectangle of the screen that a drawn element covers.
struct Box {
    int left, top, right, bottom;
};

// A line of text: its advance and, generously, its ascent and descent.
Box TextBox(Font& font, std::string_view text, int pixels, int left, int baseline) {
    // For 38 pixels on baseline 178 the box runs from row 140 to 178 + 38 / 3 = 190.
    return {left, baseline - pixels, left + font.Measure(text, pixels), baseline + pixels / 3};
}

Box CenteredTextBox(Font& font, std::string_view text, int pixels, int centerX, int baseline) {
    // The left edge has to be computed just as DrawCentered does it, integer division included, or
    // the check would cover a different place from the one drawn.
    return TextBox(font, text, pixels, centerX - font.Measure(text, pixels) / 2, baseline);
}

// The message panel is drawn over the background at its fixed place: every text
// line and picture of the background lies wholly under it or wholly outside it,
// so that no panel ever shows a cut line. (The progress trough is the bar's own
// fixed rectangle and is wider than the panel by design.)
void RequireWholeOrNone(const Box& box, const char* what) {
    constexpr Box panel = {kPanelLeft, kPanelTop, kPanelLeft + kPanelWidth,
                           kPanelTop + kPanelHeight};
    constexpr int kMargin = 4; // clear of the panel's anti-aliased rim
    // To lie under the panel a box must keep the margin on all four sides; to be clear of it, one
    // side is enough. A box beside the panel that ends 3 pixels short of it is neither, and is
    // refused.
    const bool under = box.left >= panel.left + kMargin && box.right <= panel.right - kMargin &&
                       box.top >= panel.top + kMargin && box.bottom <= panel.bottom - kMargin;
    const bool clear = box.right <= panel.left - kMargin || box.left >= panel.right + kMargin ||
                       box.bottom <= panel.top - kMargin || box.top >= panel.bottom + kMargin;
    if (!under && !clear) {
        // Reaches the handler in main and ends the program with status 1. The check runs while the
        // pictures are drawn, before any output file is created.
        throw std::runtime_error(std::string(what) + " lies across the message panel's edge");
    }
}

// The emblem and each text are checked before they are painted, so a changed text, size, font or
// panel rectangle that brings one across the panel's edge stops the run. The numbers in a check
// repeat those of the drawing call after it and must be changed together with them.
Canvas DrawUpdateBackground(Font& font) {
    Canvas canvas = Backdrop(200);
    // Above the panel: the emblem. Under it: the heading and the subtitle.
    // Below it: the two warnings, which therefore stay readable while a panel asks.
    constexpr int kEmblemX = 400, kEmblemY = 54, kEmblemHalf = 40;
    RequireWholeOrNone({kEmblemX - kEmblemHalf, kEmblemY - kEmblemHalf, kEmblemX + kEmblemHalf,
                        kEmblemY + kEmblemHalf},
                       "the emblem");
    DrawUpgradeEmblem(canvas, kEmblemX, kEmblemY);

    const char heading[] = "소프트웨어 업그레이드";
    RequireWholeOrNone(CenteredTextBox(font, heading, 38, 400, 178), "the heading");
    font.DrawCenteredShadowed(canvas, heading, 38, 400, 178, kTextWhite, kShadow);
    const char subtitle[] = "업그레이드가 끝나면 자동으로 다시 시작됩니다.";
    RequireWholeOrNone(CenteredTextBox(font, subtitle, 20, 400, 232), "the subtitle");
    font.DrawCentered(canvas, subtitle, 20, 400, 232, kTextSoft);

    // The trough: an inset groove with a bright rim just outside the bar's rectangle.
    canvas.FillShape(
        kTroughLeft - 6, kTroughTop - 6, kTroughRight + 6, kTroughBottom + 6,
        RoundedRect(kTroughLeft - 4, kTroughTop - 4, kTroughRight + 4, kTroughBottom + 4, 6),
        Hex(0x2E3D54));
    canvas.FillShape(
        kTroughLeft - 6, kTroughTop - 6, kTroughRight + 6, kTroughBottom + 6,
        RoundedRect(kTroughLeft - 2, kTroughTop - 2, kTroughRight + 2, kTroughBottom + 2, 4),
        Hex(0x05080D));
    // The layers go from large to small: the light shape reaches 4 pixels beyond the bar and the
    // dark one 2, which leaves a 2-pixel rim and a 2-pixel dark edge. This gradient then fills
    // just the rectangle of the bar.
    canvas.Gradient(kTroughLeft, kTroughTop, kTroughRight, kTroughBottom,
                    {{0, Hex(0x03050A)}, {0.4f, Hex(0x0B111B)}, {1, Hex(0x141C29)}});

    // The two warnings below the panel, each behind a small warning sign.
    const char* warnings[] = {"업그레이드 중에는 전원을 끄지 마십시오.",
                              "SD카드를 제거하지 마십시오."};
    int baseline = 406;
    for (const char* line : warnings) {
        const int textWidth = font.Measure(line, 22);
        // The sign and its gap take 32 pixels, and sign and text are centred as one block. A text
        // 300 wide gives start = 400 - 332 / 2 = 234, with the text itself at 266.
        const int start = 400 - (textWidth + 32) / 2;
        Box box = TextBox(font, line, 22, start + 32, baseline);
        // Widened to the left so that the check covers the sign as well as the text.
        box.left = start;
        RequireWholeOrNone(box, line);
        DrawWarningSign(canvas, start + 11, baseline - 20, 22, kWarning, Hex(0x1A1205));
        font.Draw(canvas, line, 22, start + 32, baseline, kWarning);
        // The lines stand at 406 and 438. The box of the second ends at 438 + 22 / 3 = 445, just
        // above the backdrop's line at row 447, so a third line would run into the footer.
        baseline += 32;
    }
    return canvas;
}

Canvas DrawClosingBackground(Font& font) {
    Canvas canvas = Backdrop(170);
    const float cx = 400, cy = 165;
    // A soft halo, then the power symbol: an open ring and a bar through its gap.
    for (int y = 60; y < 270; ++y) {
        for (int x = 290; x < 510; ++x) {
            const float d = std::hypot(x - cx, y - cy);
            // Full strength up to 58, the ring's outer radius, then fading to nothing at 98. The
            // loops reach at least 105 pixels from the centre, so the halo isn't cut off. At
            // distance 78 halo is 0.5 and the alpha 0.25 * 0.25 = 0.0625.
            const float halo = std::clamp(1.0f - (d - 58.0f) / 40.0f, 0.0f, 1.0f);
            canvas.Blend(x, y, Hex(0x4F86C6), 0.25f * halo * halo);
        }
    }
    const Color symbol = Hex(0xE4ECF6);
    canvas.FillShape(int(cx - 70), int(cy - 70), int(cx + 70), int(cy + 70),
                     OpenRing(cx, cy, 46, 58, 80), symbol);
    // Round ends for the ring's opening.
    for (float side : {-1.0f, 1.0f}) {
        // Half of the ring's 80-degree gap. 52 is the middle between the radii 46 and 58 and 6
        // half their difference, so the discs close the two cut ends exactly, at about x = 400 ±
        // 33.4 and y = 125.2.
        const float angle = 40.0f * 3.14159265f / 180.0f;
        const float ex = cx + side * 52 * std::sin(angle), ey = cy - 52 * std::cos(angle);
        canvas.FillShape(int(ex - 8), int(ey - 8), int(ex + 8), int(ey + 8),
                         Capsule(ex, ey, ex, ey, 6), symbol);
    }
    canvas.FillShape(int(cx - 10), int(cy - 80), int(cx + 10), int(cy + 10),
                     Capsule(cx, cy - 70, cx, cy - 8, 6.5f), symbol);

    font.DrawCenteredShadowed(canvas, "시스템을 종료합니다.", 36, 400, 310, kTextWhite, kShadow);
    font.DrawCentered(canvas, "잠시 후 다시 시작됩니다.", 24, 400, 356, kTextSoft);
    return canvas;
}

Canvas DrawProgressBar() {
    constexpr int kWidth = kTroughRight - kTroughLeft, kHeight = kTroughBottom - kTroughTop;
    Canvas canvas(kWidth, kHeight);
    canvas.Gradient(0, 0, kWidth, kHeight,
                    {{0.0f, Hex(0xFFE09A)},
                     {0.18f, Hex(0xFFC24A)},
                     {0.5f, Hex(0xF9A21B)},
                     {0.82f, Hex(0xE98506)},
                     {1.0f, Hex(0xB86204)}});
    // Gentle diagonal bands give the bar some motion without loud stripes.
    for (int y = 1; y < kHeight - 1; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Bands of 12 lighter and 12 plain pixels, shifted by one pixel per row. They count
            // from the left edge, so a bar cut off on the right keeps the same pattern in the part
            // that shows. The first and last rows are left out because solid lines replace them
            // below.
            const int phase = (x + y) % 24;
            if (phase < 12) {
                canvas.Blend(x, y, Hex(0xFFF1C8), 0.10f);
            }
        }
    }
    canvas.FillRect(0, 0, kWidth, 1, Hex(0xFFF0C4));
    canvas.FillRect(0, kHeight - 1, kWidth, kHeight, Hex(0x8F4B02));
    return canvas;
}

// Panel coordinates of the rectangles given on the screen.
constexpr int PanelX(int screenX) {
    return screenX - kPanelLeft;
}
constexpr int PanelY(int screenY) {
    return screenY - kPanelTop;
}

// Builds the panel in layers: magenta everywhere, solid rim colour inside the outline, then the
// anti-aliased inner fill. Only the fill blends, and it must meet the rim rather than magenta. The
// result is stored as a picture and is also the ground that the buttons are cut from.
Canvas DrawMessagePanel() {
    Canvas canvas(kPanelWidth, kPanelHeight, kMagenta);
    const float radius = 16;
    const auto outline = RoundedRect(0, 0, kPanelWidth, kPanelHeight, radius);
    // The radius shrinks by the same 2 pixels as the sides, so both arcs share a centre and the
    // rim keeps its width round the corners.
    const auto inner = RoundedRect(2, 2, kPanelWidth - 2, kPanelHeight - 2, radius - 2);
    // Outside the frame stays pure magenta (left out when drawn); the frame's
    // edge pixels are solid, so no pinkish fringe shows on the screen.
    for (int y = 0; y < kPanelHeight; ++y) {
        for (int x = 0; x < kPanelWidth; ++x) {
            // Testing only the pixel's centre makes it either all rim or all magenta. FillShape
            // would mix the two at the edge, and the exact comparison with the key would then miss
            // those pixels.
            if (outline(x + 0.5f, y + 0.5f)) {
                canvas.At(x, y) = Hex(0x7C8DA6);
            }
        }
    }
    constexpr int kBandBottom = 58;
    const std::vector<std::pair<float, Color>> band = {
        {0.0f, Hex(0x3F6496)}, {0.5f, Hex(0x30517F)}, {1.0f, Hex(0x26426A)}};
    const std::vector<std::pair<float, Color>> body = {{0.0f, Hex(0x242D3B)},
                                                       {1.0f, Hex(0x171D27)}};
    canvas.FillShape(0, 0, kPanelWidth, kPanelHeight, inner, [&](int, int y) {
        // The title band and the body each run through their own stops: row 29 samples the band at
        // 29 / 58 = 0.5, and row 58 starts the body at 0.
        if (y < kBandBottom) {
            return Canvas::Sample(band, float(y) / kBandBottom);
        }
        return Canvas::Sample(body, float(y - kBandBottom) / (kPanelHeight - kBandBottom));
    });
    // Edge pixels of the inner fill were blended onto the rim colour; the rim
    // stays opaque, so the corners hold only rim colour or magenta.
    canvas.FillRect(2, kBandBottom, kPanelWidth - 2, kBandBottom + 1, Hex(0x587AA8));
    canvas.FillRect(2, kBandBottom + 1, kPanelWidth - 2, kBandBottom + 2, Hex(0x0F141C));

    // The warning sign left of the message text.
    const int bodyLeft = PanelX(kBodyLeft);
    // bodyLeft is the space in front of the text, and the sign stands 4 pixels right of its
    // middle. With its rounded outline the sign reaches almost 34 pixels to each side, so a space
    // under about 76 would let it touch the text.
    DrawWarningSign(canvas, bodyLeft / 2.0f + 4, PanelY(kBodyTop) + 6, 64, kWarning, Hex(0x1A1205));
    return canvas;
}

// A button drawn over the panel's own pixels below it, so that its rounded
// corners show the panel around them.
Canvas DrawButton(const Canvas& panel, int screenLeft, Font& font, std::string_view label,
                  bool pressed) {
    // Starts from the panel's pixels at the button's own place, so the finished picture can be
    // copied without a colour key. It matches the panel only at that place, and has to be drawn
    // again when the panel or the layout changes.
    Canvas canvas = panel.Crop(PanelX(screenLeft), PanelY(kButtonTop), kButtonWidth, kButtonHeight);
    const Color rim = pressed ? Hex(0x9CCBFF) : Hex(0x74839A);
    const std::vector<std::pair<float, Color>> fill =
        pressed ? std::vector<std::pair<float, Color>>{{0, Hex(0x5AA2F0)},
                                                       {0.5f, Hex(0x3A82D6)},
                                                       {1, Hex(0x2763B0)}}
                : std::vector<std::pair<float, Color>>{
                      {0, Hex(0x4C586B)}, {0.5f, Hex(0x3A4456)}, {1, Hex(0x2A3241)}};
    canvas.FillShape(0, 0, kButtonWidth, kButtonHeight,
                     RoundedRect(1, 1, kButtonWidth - 1, kButtonHeight - 1, 9), rim);
    // Inset and radius differ by 2 from the shape before it, which leaves an even 2-pixel rim.
    canvas.FillShape(0, 0, kButtonWidth, kButtonHeight,
                     RoundedRect(3, 3, kButtonWidth - 3, kButtonHeight - 3, 7),
                     [&](int, int y) { return Canvas::Sample(fill, float(y) / kButtonHeight); });
    const int size = 24;
    // The baseline lies 24 * 38 / 100 = 9 pixels below the button's middle, which brings the
    // letters about to the centre. When pressed, the label moves one pixel right and down.
    font.DrawCenteredShadowed(canvas, label, size, kButtonWidth / 2 + (pressed ? 1 : 0),
                              kButtonHeight / 2 + size * 38 / 100 + (pressed ? 1 : 0), kTextWhite,
                              kShadow);
    return canvas;
}

// ---------------------------------------------------------------- bitmap files

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first, as bitmap files require on any machine: 0x4D42 comes out as 42 4D, the
    // letters BM.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Rgb8 {
    uint8_t r, g, b;
};

Rgb8 To8(Color c) {
    // The clamp matters for Write565, whose dithering can push a channel out of range: 254 + 3.75
    // rounds to 258 and is stored as 255.
    auto channel = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// Packs the colour as 0xRRGGBB, so equal colours give equal keys. The histogram is ordered by this
// key, which makes Quantize start from the same sequence for the same picture.
uint32_t Key(Rgb8 c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

void FileHeader(std::vector<uint8_t>& out, uint32_t fileSize, uint32_t pixelOffset) {
    Put16(out, 0x4D42);
    Put32(out, fileSize);
    Put32(out, 0);
    Put32(out, pixelOffset);
}

// Writes 40 bytes whatever headerSize says; a caller that announces 56 must append the other 16
// itself, as Write565 does with its four masks. The height is positive, which tells a reader that
// the rows are stored bottom up.
void InfoHeader(std::vector<uint8_t>& out, uint32_t headerSize, int width, int height,
                uint16_t depth, uint32_t compression, uint32_t imageSize, uint32_t colorsUsed) {
    Put32(out, headerSize);
    Put32(out, uint32_t(width));
    Put32(out, uint32_t(height));
    Put16(out, 1);
    Put16(out, depth);
    Put32(out, compression);
    Put32(out, imageSize);
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, colorsUsed);
    Put32(out, 0);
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
        // A half-open range of entries. The boxes divide the array between them without gaps, so a
        // split only sorts one range and cuts it in two.
        size_t begin, end;
    };
    auto channel = [](const Rgb8& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; };
    // Returns the widest channel range in the box and sets axis to that channel. On a tie the
    // earlier channel stays, red before green before blue.
    auto spread = [&](const ColourBox& box, int& axis) {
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
    // Each pass adds one box. A picture with fewer distinct colours than count ends the loop early
    // and gives a shorter palette, which Write8Bit fills up.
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
            // The root damps the pixel count: a spread of 40 over 10000 pixels scores 4000 and
            // beats a spread of 100 over 900 pixels, which scores 3000. Of equal scores the first
            // box wins, which keeps the result repeatable.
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
        // Ties are broken by the whole colour because std::sort doesn't keep the order of equal
        // elements; without that the split, and so the palette, could differ between standard
        // libraries.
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
        // Cuts after the entry where the running weight reaches half. Weights 1, 1, 6, 2 sum to 1,
        // 2, 8 against a half of 5, so the cut follows the third. The last entry is never visited,
        // so the upper box can't be empty: weights 1, 9 are cut after the first.
        for (size_t i = box.begin; i < box.end - 1; ++i) {
            half += entries[i].weight;
            split = i + 1;
            if (half >= total / 2) {
                break;
            }
        }
        // The upper range must be taken before box.end changes. The push_back comes last because
        // it may move the vector's storage and leave the reference box dangling.
        const ColourBox upper{split, box.end};
        box.end = split;
        boxes.push_back(upper);
    }
    std::vector<Rgb8> palette;
    for (const ColourBox& box : boxes) {
        double r = 0, g = 0, b = 0, w = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            r += entries[i].color.r * double(entries[i].weight);
            g += entries[i].color.g * double(entries[i].weight);
            b += entries[i].color.b * double(entries[i].weight);
            w += entries[i].weight;
        }
        // The mean is weighted by pixels, so a box holding 100 three times and 200 once becomes
        // 125. w can't be zero as long as the histogram has at least one colour.
        palette.push_back({uint8_t(std::lround(r / w)), uint8_t(std::lround(g / w)),
                           uint8_t(std::lround(b / w))});
    }
    return palette;
}

// An 8-bit bitmap whose table has exactly `colorsUsed` entries.
std::vector<uint8_t> Write8Bit(const Canvas& canvas, uint32_t colorsUsed) {
    std::map<uint32_t, uint32_t> histogram;
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            ++histogram[Key(To8(canvas.At(x, y)))];
        }
    }
    std::vector<Rgb8> palette = Quantize(histogram, colorsUsed);
    const size_t used = palette.size();
    // Fills the table up to the length that the header announces. The search below looks only at
    // the first used entries, so no pixel refers to a spare one. colorsUsed must not exceed 256,
    // since an index takes one byte.
    while (palette.size() < colorsUsed) {
        palette.push_back(palette.back()); // unused spare entries
    }
    std::unordered_map<uint32_t, uint8_t> nearest;
    auto indexOf = [&](Rgb8 c) {
        // try_emplace looks the colour up and adds it in one step, so each distinct colour is
        // compared with the palette once, however many pixels have it.
        auto [it, added] = nearest.try_emplace(Key(c), 0);
        if (added) {
            long best = LONG_MAX;
            for (size_t i = 0; i < used; ++i) {
                const long dr = long(palette[i].r) - c.r, dg = long(palette[i].g) - c.g,
                           db = long(palette[i].b) - c.b;
                // A weighted squared distance in which green counts most and blue least: a
                // difference of 10 costs 400 in green, 300 in red and 200 in blue.
                const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < best) {
                    best = d;
                    it->second = uint8_t(i);
                }
            }
        }
        return it->second;
    };

    // Rows are padded to a multiple of four bytes: a width of 798 gives 801 & ~3 = 800, so two
    // zero bytes follow each row.
    const uint32_t stride = (uint32_t(canvas.Width()) + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(canvas.Height());
    // With 255 colours the pixels begin at 14 + 40 + 1020 = 1074. The two closing bytes count in
    // the file size but not in the image size.
    const uint32_t pixelOffset = 14 + 40 + colorsUsed * 4;
    const uint32_t fileSize = pixelOffset + imageSize + 2;
    std::vector<uint8_t> out;
    FileHeader(out, fileSize, pixelOffset);
    InfoHeader(out, 40, canvas.Width(), canvas.Height(), 8, 0, imageSize, colorsUsed);
    for (const Rgb8& c : palette) {
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    for (int y = canvas.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            out.push_back(indexOf(To8(canvas.At(x, y))));
        }
        out.resize(out.size() + (stride - uint32_t(canvas.Width())), 0);
    }
    out.resize(fileSize, 0);
    return out;
}

uint16_t To565(Rgb8 c) {
    // Cuts the low bits off without rounding: 200, 100, 50 become 25, 25 and 6, packed as 0xCB26.
    return uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

// A 16-bit 5-6-5 bitmap with a 56-byte info header (three masks and a zero alpha mask).
// Gradients are dithered with a small ordered pattern against banding; pure
// magenta stays exactly 0xF81F.
std::vector<uint8_t> Write565(const Canvas& canvas) {
    static constexpr int kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const uint32_t stride = (uint32_t(canvas.Width()) * 2 + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(canvas.Height());
    const uint32_t pixelOffset = 14 + 56;
    const uint32_t fileSize = pixelOffset + imageSize + 2;
    std::vector<uint8_t> out;
    FileHeader(out, fileSize, pixelOffset);
    // Compression 3 announces the channel masks, which have to follow directly.
    InfoHeader(out, 56, canvas.Width(), canvas.Height(), 16, 3, imageSize, 0);
    Put32(out, 0xF800);
    Put32(out, 0x07E0);
    Put32(out, 0x001F);
    Put32(out, 0);
    for (int y = canvas.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            const Color c = canvas.At(x, y);
            uint16_t v;
            if (c.r == 255 && c.g == 0 && c.b == 255) {
                v = 0xF81F;
            } else {
                // Spreads the ranks evenly around zero, from -0.469 for rank 0 to 0.469 for rank
                // 15. The factors 8, 4 and 8 are the step widths that To565 leaves, so the offset
                // stays below half a step and a flat area alternates between two neighbouring
                // levels at most.
                const float d = (kBayer[y % 4][x % 4] + 0.5f) / 16.0f - 0.5f;
                const Color dithered{c.r + d * 8, c.g + d * 4, c.b + d * 8};
                v = To565(To8(dithered));
                // A visible colour such as 250, 2, 250 can pack to the key's value and would then
                // be left out when drawn. Lowering blue from 31 to 30 keeps it visible.
                if (v == 0xF81F) {
                    v = 0xF81E; // never the colour key by accident
                }
            }
            Put16(out, v);
        }
        out.resize(out.size() + (stride - uint32_t(canvas.Width()) * 2), 0);
    }
    out.resize(fileSize, 0);
    return out;
}

// ---------------------------------------------------------------- previews, archive

// Decodes what Write8Bit / Write565 produced, as the program will see it.
Canvas DecodeForPreview(const std::vector<uint8_t>& file) {
    // The header fields are read at fixed offsets without any check, so only files made by the two
    // writers above may be passed in: pixel offset at 10, width at 18, height at 22, depth at 28.
    auto u16 = [&](size_t o) { return uint32_t(file[o] | (file[o + 1] << 8)); };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    const uint32_t offset = u32(10);
    const int width = int(u32(18)), height = int(u32(22));
    const int depth = int(u16(28));
    const uint32_t stride = ((uint32_t(depth) * uint32_t(width) + 31) & ~31u) / 8;
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y) {
        // Turns the bottom-up rows over again: y = 0 is the last row in the file.
        const size_t row = offset + size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            if (depth == 8) {
                // The colour table starts after the 14 + 40 header bytes, four bytes per entry
                // with blue first.
                const size_t entry = 54 + size_t(file[row + x]) * 4;
                canvas.At(x, y) = {float(file[entry + 2]), float(file[entry + 1]),
                                   float(file[entry])};
            } else {
                const uint32_t v = u16(row + size_t(x) * 2);
                const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                // Repeating the top bits in the low ones reaches the full range: 31 becomes 248 |
                // 7 = 255 and 0 stays 0. The stored key 0xF81F thus comes back as exactly 255, 0,
                // 255, which Compose needs to recognise it.
                canvas.At(x, y) = {float((r << 3) | (r >> 2)), float((g << 2) | (g >> 4)),
                                   float((b << 3) | (b >> 2))};
            }
        }
    }
    return canvas;
}

// Whole or not at all, like every output of the tools.
void WritePng(const Canvas& canvas, const fs::path& file) {
    std::string error;
    const std::unique_ptr<platform::sim::OutputFile> out =
        platform::sim::OutputFile::Create(file, error);
    if (out == nullptr) {
        throw std::runtime_error(error);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + file.string() + ": PNG encoding failed");
    }
    png_init_io(png, out->Stream());
    png_set_IHDR(png, info, png_uint_32(canvas.Width()), png_uint_32(canvas.Height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(canvas.Width()) * 3);
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            const Rgb8 c = To8(canvas.At(x, y));
            row[size_t(x) * 3] = c.r;
            row[size_t(x) * 3 + 1] = c.g;
            row[size_t(x) * 3 + 2] = c.b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!out->Commit(error)) {
        throw std::runtime_error(error);
    }
}

struct SkinFile {
    // The entry's name in the archive and, without its extension, the name of the preview.
    std::string name;
    std::vector<uint8_t> bytes;
};

// Deflated entries, no folders, no comment, one fixed time stamp for reproducibility.
void WriteArchive(const std::vector<SkinFile>& files, const fs::path& target) {
    std::string error;
    const std::unique_ptr<platform::sim::OutputFile> out =
        platform::sim::OutputFile::Create(target, error);
    if (out == nullptr) {
        throw std::runtime_error(error);
    }
    // The zip writer opens the temporary file itself; nothing goes through out's stream.
    zipFile zip = zipOpen64(out->TemporaryPath().c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        throw std::runtime_error("cannot write " + target.string());
    }
    for (const SkinFile& file : files) {
        // Cleared so that its DOS date is zero, which makes the zip library take the stamp from
        // tmz_date; the seconds stay 0 as well.
        zip_fileinfo info{};
        info.tmz_date.tm_year = 2024;
        info.tmz_date.tm_mon = 0; // January
        info.tmz_date.tm_mday = 15;
        info.tmz_date.tm_hour = 9;
        bool ok = zipOpenNewFileInZip(zip, file.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, Z_BEST_COMPRESSION) == ZIP_OK;
        ok = ok &&
             zipWriteInFileInZip(zip, file.bytes.data(), unsigned(file.bytes.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok) {
            // Closing releases the zip handle on this path too. The exception then leaves before
            // Commit.
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + target.string() + ": adding " + file.name +
                                     " failed");
        }
    }
    // Closing writes the zip's central directory, without which the archive can't be read, so its
    // result counts as much as the writes and Commit has to wait for it.
    if (zipClose(zip, nullptr) != ZIP_OK) {
        throw std::runtime_error("cannot write " + target.string() + ": " +
                                 platform::sim::ErrnoText(errno));
    }
    if (!out->Commit(error)) {
        throw std::runtime_error(error);
    }
}

constexpr char kUsage[] =
    "usage: skingen [--font FILE] [--preview DIR] OUTPUT.zip\n"
    "\n"
    "Draws the upgrader's skin pictures (the two backgrounds, the progress bar,\n"
    "the message panel and its buttons) and packs them into OUTPUT.zip, the\n"
    "archive embedded into the program (resources/skin/skin.zip).\n"
    "  --font FILE    the bold Korean face to draw the texts with\n"
    "                 (default /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf)\n"
    "  --preview DIR  also writes each picture as PNG, and two whole screens\n"
    "Every file appears whole or not at all. Exit status: 0 written, 1 a file\n"
    "could not be written or the font not read, 2 bad command line.\n";

// Reads the command line, draws and encodes the pictures, then writes the archive and, if asked,
// the previews. Drawing comes before any output, so a font or layout error leaves nothing written.
// It returns 0 or 2 itself; status 1 comes from main.
int Run(int argc, char** argv) {
    fs::path fontFile = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
    fs::path previewDir;
    fs::path output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last without its value fails this test and ends in the error branch,
        // because it begins with a dash. A second output name ends there too, since output is
        // already set.
        if (arg == "--font" && i + 1 < argc) {
            fontFile = argv[++i];
        } else if (arg == "--preview" && i + 1 < argc) {
            previewDir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            std::fprintf(stderr, "skingen: unexpected argument %s\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    Font font(fontFile);
    const Canvas background = DrawUpdateBackground(font);
    const Canvas closing = DrawClosingBackground(font);
    const Canvas bar = DrawProgressBar();
    const Canvas panel = DrawMessagePanel();

    // The order here is the order of the archive's entries, and the preview code below picks
    // pictures by index 0, 2, 3, 4 and 7, so moving a line changes both.
    const std::vector<SkinFile> files = {
        {"setting_update_bg2.bmp", Write8Bit(background, 255)},
        {"setting_close_bg.bmp", Write8Bit(closing, 235)},
        {"setting_update_loading_pre.bmp", Write565(bar)},
        {"mb_bg.bmp", Write565(panel)},
        {"mb_ok_nor.bmp", Write565(DrawButton(panel, kOkLeft, font, "확인", false))},
        {"mb_ok_pre.bmp", Write565(DrawButton(panel, kOkLeft, font, "확인", true))},
        {"mb_no_nor.bmp", Write565(DrawButton(panel, kNoLeft, font, "아니오", false))},
        {"mb_no_pre.bmp", Write565(DrawButton(panel, kNoLeft, font, "아니오", true))},
    };
    if (!output.parent_path().empty()) {
        fs::create_directories(output.parent_path());
    }
    WriteArchive(files, output);

    if (!previewDir.empty()) {
        fs::create_directories(previewDir);
        for (const SkinFile& file : files) {
            // Previews are decoded from the encoded bytes rather than taken from the canvases, so
            // they show the reduced palette and the dithering.
            WritePng(DecodeForPreview(file.bytes),
                     previewDir / (fs::path(file.name).stem().string() + ".png"));
        }
        // The screen as it looks during an upgrade at 60 % with a failure panel.
        Canvas screen = DecodeForPreview(files[0].bytes);
        const Canvas decodedBar = DecodeForPreview(files[2].bytes);
        // The bar is cut, not squeezed, so its bands keep their size: of a bar 500 wide, 500 * 60
        // / 100 = 300 pixels are copied.
        screen.Compose(decodedBar.Crop(0, 0, decodedBar.Width() * 60 / 100, decodedBar.Height()),
                       kTroughLeft, kTroughTop, false);
        // Has to be written before the panel goes on, as the same canvas becomes the second
        // screen.
        WritePng(screen, previewDir / "screen_progress.png");
        // Only the panel needs the colour key; the buttons carry the panel's pixels in their
        // corners. The OK button is shown normal and the No button, index 7, pressed.
        screen.Compose(DecodeForPreview(files[3].bytes), kPanelLeft, kPanelTop, true);
        screen.Compose(DecodeForPreview(files[4].bytes), kOkLeft, kButtonTop, false);
        screen.Compose(DecodeForPreview(files[7].bytes), kNoLeft, kButtonTop, false);
        font.Draw(screen, "Error", 24, rcMessageTitle.left, rcMessageTitle.top + 22, kTextWhite);
        font.Draw(screen, "업그레이드에 실패했습니다.", 24, kBodyLeft, kBodyTop + 22, kTextWhite);
        font.Draw(screen, "다시 시도하시겠습니까?", 24, kBodyLeft, kBodyTop + 50, kTextWhite);
        WritePng(screen, previewDir / "screen_panel.png");
    }
    std::printf("%s: %zu pictures\n", output.c_str(), files.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing and writing report trouble by throwing, and this is the one place that turns it into
    // a message and exit status 1.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skingen: %s\n", error.what());
        return 1;
    }
}
