// A picture loaded from a BMP file image in memory and converted once to the
// display's format, kept in a memory device context ready for block transfers.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"

class CCeBitmap {
public:
    CCeBitmap();
    virtual ~CCeBitmap();
    CCeBitmap(const CCeBitmap&) = delete;
    CCeBitmap& operator=(const CCeBitmap&) = delete;

    // Loads the BMP file image of `length` bytes. Returns 1 when the object
    // holds a drawable picture, 0 when the image is refused (the object is then
    // empty). A picture loaded before is released first.
    int32_t Load(const uint8_t* image, uint32_t length);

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
    int32_t CreatePicture(const platform::BitmapInfo& info, const uint8_t* pixels, uint32_t count);
    int32_t ConvertToDisplay();
};
