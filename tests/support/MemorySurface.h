// A drawing target whose pixels a test reads and writes the same way on every
// back end: a 32-bit bottom-up DIB section selected into a memory context of
// its own. (A bitmap compatible with a fresh memory context would do on the
// host, but on Windows it is monochrome and its bits are not to be had.
// Bottom-up, because the host's DIB sections take only that row order, as the
// product uses them.)
#pragma once

#include <cstdint>

#include "platform/Gdi.h"
#include "tests/support/PixelReader.h"

namespace qxtest {

class MemorySurface {
public:
    MemorySurface(int32_t width, int32_t height)
        : width_(width), height_(height), dc_(platform::CreateCompatibleDC(nullptr)),
          info_(BottomUp32(width, height)),
          bitmap_(platform::CreateDIBSection(nullptr, &info_, platform::kDibRgbColors, &bits_,
                                             nullptr, 0)),
          previous_(platform::SelectObject(dc_, bitmap_)) {}
    ~MemorySurface() {
        platform::SelectObject(dc_, previous_);
        platform::DeleteObject(bitmap_);
        platform::DeleteDC(dc_);
    }
    MemorySurface(const MemorySurface&) = delete;
    MemorySurface& operator=(const MemorySurface&) = delete;

    bool Valid() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
    platform::DcHandle Dc() const { return dc_; }
    platform::BitmapHandle Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    // The pixel at column x of row y, counted from the top, as 0x00RRGGBB
    // (the fourth byte is the back end's).
    uint32_t& At(int32_t x, int32_t y) {
        return static_cast<uint32_t*>(bits_)[(height_ - 1 - y) * width_ + x];
    }
    uint32_t Pixel(int32_t x, int32_t y) const {
        return static_cast<const uint32_t*>(bits_)[(height_ - 1 - y) * width_ + x] & 0x00FFFFFF;
    }
    void Fill(uint32_t rgb) {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                At(x, y) = rgb;
            }
        }
    }
    // How many pixels are not `rgb`.
    int32_t CountOther(uint32_t rgb) const {
        int32_t count = 0;
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                count += Pixel(x, y) != rgb ? 1 : 0;
            }
        }
        return count;
    }

private:
    int32_t width_;
    int32_t height_;
    platform::DcHandle dc_;
    platform::BitmapInfo info_;
    void* bits_ = nullptr;
    platform::BitmapHandle bitmap_;
    platform::GdiHandle previous_;
};

} // namespace qxtest
