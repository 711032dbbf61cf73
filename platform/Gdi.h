// Drawing: device contexts, bitmaps, block transfers, DIB sections, transparent
// copies, fonts and text. Colours are 0x00BBGGRR values.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "platform/Window.h"

namespace platform {

struct GdiObject;
using GdiHandle = GdiObject*;
using BitmapHandle = GdiObject*;
using FontHandle = GdiObject*;

constexpr uint32_t kSrcCopy = 0x00CC0020;

// A window's drawing context; a null window gives a context for the whole screen.
DcHandle GetDC(WindowHandle window);
int32_t ReleaseDC(WindowHandle window, DcHandle dc);

DcHandle CreateCompatibleDC(DcHandle dc);
bool DeleteDC(DcHandle dc);
BitmapHandle CreateCompatibleBitmap(DcHandle dc, int32_t width, int32_t height);

// Selects a bitmap or font; returns the object selected before.
GdiHandle SelectObject(DcHandle dc, GdiHandle object);
bool DeleteObject(GdiHandle object);

bool BitBlt(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle source,
            int32_t sourceX, int32_t sourceY, uint32_t rasterOperation);

// Bitmap description as GetObject fills it.
struct BitmapDescription {
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t widthBytes = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    void* bits = nullptr;
};
// Fills `out` (of `size` bytes, a BitmapDescription for bitmaps); returns the bytes filled.
int32_t GetObject(GdiHandle object, int32_t size, void* out);

// DIB sections.
#pragma pack(push, 1)
struct BitmapInfoHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

// The info block: the header followed by room for 256 colour entries (B, G, R,
// reserved), or three bit-field masks for kBiBitFields.
struct BitmapInfo {
    BitmapInfoHeader header;
    uint32_t colors[256] = {};
};

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kDibRgbColors = 0;

// Creates a bottom-up DIB section of the header's size and depth (1, 4, 8, 16,
// 24, 32 bits per pixel); *bits receives the pixel memory to fill.
BitmapHandle CreateDIBSection(DcHandle dc, const BitmapInfo* info, uint32_t usage, void** bits,
                              Handle section, uint32_t offset);

// Copies the source rectangle stretched into the target rectangle, leaving out
// every source pixel of colour `transparentColor`. False, drawing nothing, when
// either rectangle is empty.
bool TransparentImage(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height,
                      DcHandle source, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                      int32_t sourceHeight, uint32_t transparentColor);

// Fonts and text.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    char16_t faceName[32] = {};
};

FontHandle CreateFontIndirect(const LogFont& font);

constexpr int32_t kBkTransparent = 1;
constexpr int32_t kBkOpaque = 2;
int32_t SetBkMode(DcHandle dc, int32_t mode);
uint32_t SetTextColor(DcHandle dc, uint32_t color);

constexpr uint32_t kDtWordBreak = 0x10;
// Draws `count` units of text (-1: up to the terminator) into the rectangle,
// clipped to it. Flags 0: one line per line feed, no wrapping; kDtWordBreak:
// also broken between words at the right edge. Returns the text height.
int32_t DrawText(DcHandle dc, const char16_t* text, int32_t count, Rect* rect, uint32_t format);

} // namespace platform
