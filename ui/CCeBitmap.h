// A picture loaded from a BMP file image in memory and converted once to the
// display's format, kept in a memory device context ready for block transfers.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"

class CCeBitmap {
public:
    // Larger pictures than this are not bitmaps of this system; refusing them
    // keeps the size arithmetic far from overflow.
    static constexpr int32_t kMaxDimension = 8192;
    // The loader's memory and work follow the header's size, not the file's: a
    // few damaged header bytes must not ask for hundreds of megabytes and
    // seconds of conversion. The screen is 800 x 480; no picture of this system
    // comes near 2048 x 2048 pixels' worth.
    static constexpr int64_t kMaxPixels = int64_t{2048} * 2048;

    CCeBitmap();
    virtual ~CCeBitmap();
    CCeBitmap(const CCeBitmap&) = delete;
    CCeBitmap& operator=(const CCeBitmap&) = delete;

    // Loads the BMP file image of `length` bytes. Returns 1 when the object
    // holds a drawable picture, 0 when the image is refused (the object is then
    // empty). A picture loaded before is released first.
    [[nodiscard]] int32_t Load(const uint8_t* image, uint32_t length);

    // Copies the picture's top-left part of the rectangle's size to its
    // top-left corner, unstretched. Returns nonzero on success.
    int32_t Draw(platform::DcHandle dc, const platform::Rect& rect);

    // Draws the whole picture stretched into the rectangle, leaving out its
    // magenta (0x00FF00FF) pixels. Returns nonzero on success.
    int32_t DrawTransparent(platform::DcHandle dc, const platform::Rect& rect);

    void Release();
    bool IsLoaded() const;

    int32_t width = 0;  // as the info header gives it
    int32_t height = 0; // as the info header gives it

protected:
    platform::BitmapHandle dib = nullptr;     // only while Load runs
    platform::BitmapHandle bitmap = nullptr;  // the picture, display format
    platform::DcHandle memDC = nullptr;       // holds `bitmap` selected
    platform::GdiHandle memDCStock = nullptr; // what memDC held before `bitmap`

private:
    [[nodiscard]] int32_t CreatePicture(const platform::BitmapInfo& info, const uint8_t* pixels,
                                        uint32_t count);
    [[nodiscard]] int32_t ConvertToDisplay();
};
