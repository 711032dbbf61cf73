// The host's drawing objects. Surfaces hold 0x00RRGGBB pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Gdi.h"

namespace platform {

struct GdiObject {
    virtual ~GdiObject() = default;
};

// A bitmap: a 32-bit surface, or a DIB section that converts on read.
struct BitmapObject : GdiObject {
    int32_t width = 0;
    int32_t height = 0;
    int32_t selectedIn = 0; // number of contexts holding it
    bool dirty = false;     // changed since the display last presented it

    // Writable 32-bit row, or null when the bitmap is not a 32-bit surface.
    virtual uint32_t* Row(int32_t y) = 0;
    // Pixel as 0x00RRGGBB.
    virtual uint32_t Pixel(int32_t x, int32_t y) const = 0;
    // `count` pixels of row y from column x on, as Pixel gives them.
    virtual void ReadRow(int32_t x, int32_t y, int32_t count, uint32_t* out) const {
        for (int32_t i = 0; i < count; ++i) {
            out[i] = Pixel(x + i, y);
        }
    }
    virtual void SetPixel(int32_t x, int32_t y, uint32_t rgb) = 0;
    virtual int32_t BitsPerPixel() const { return 32; }
    virtual void* Bits() { return nullptr; }
};

struct SurfaceBitmap : BitmapObject {
    SurfaceBitmap(int32_t w, int32_t h) : pixels(static_cast<size_t>(w) * h, 0) {
        width = w;
        height = h;
    }
    std::vector<uint32_t> pixels;
    uint32_t* Row(int32_t y) override { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t Pixel(int32_t x, int32_t y) const override {
        return pixels[static_cast<size_t>(y) * width + x];
    }
    void SetPixel(int32_t x, int32_t y, uint32_t rgb) override {
        pixels[static_cast<size_t>(y) * width + x] = rgb;
        dirty = true;
    }
    void* Bits() override { return pixels.data(); }
};

struct FontObject : GdiObject {
    LogFont description;
    int32_t selectedIn = 0; // number of contexts holding it
};

struct DeviceContext {
    WindowHandle window = nullptr; // set for window and screen contexts
    bool isScreen = false;
    BitmapObject* bitmap = nullptr; // where drawing goes
    GdiHandle selectedBitmap = nullptr;
    GdiHandle selectedFont = nullptr;
    uint32_t textColor = 0; // 0x00BBGGRR
    int32_t bkMode = kBkOpaque;
    std::unique_ptr<SurfaceBitmap> stockBitmap; // 1x1 of a fresh memory context
    std::unique_ptr<FontObject> stockFont;      // the font every context starts with
};

// A colour 0x00BBGGRR as 0x00RRGGBB.
inline uint32_t ColorRefToRgb(uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

} // namespace platform

namespace platform::host {

// The text renderer behind DrawText (FreeType with fontconfig on the host).
class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    virtual int32_t DrawText(BitmapObject& target, const LogFont& font, uint32_t rgb,
                             std::u16string_view text, Rect& rect, uint32_t format) = 0;
};
void SetTextRenderer(std::unique_ptr<TextRenderer> renderer);
TextRenderer* CurrentTextRenderer();

} // namespace platform::host
