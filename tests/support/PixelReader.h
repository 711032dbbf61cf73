// Reads what a drawing context shows, the same way on every back end: copied
// into a 32-bit DIB section of the test's own, whose rows the platform fixes
// (bottom-up). The memory of a bitmap that the platform made compatible is the
// back end's business (under Wine it is a bottom-up DIB section, on the host a
// top-down surface).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Gdi.h"

namespace qxtest {

// The header of a 32-bit bottom-up DIB section of w x h pixels.
inline platform::BitmapInfo BottomUp32(int32_t w, int32_t h) {
    platform::BitmapInfo info;
    info.header.size = sizeof(platform::BitmapInfoHeader);
    info.header.width = w;
    info.header.height = h;
    info.header.planes = 1;
    info.header.bitCount = 32;
    info.header.compression = platform::kBiRgb;
    return info;
}

// The pixels of `rect` in `dc` as 0x00RRGGBB, top row first; empty on failure.
inline std::vector<uint32_t> ReadPixels(platform::DcHandle dc, const platform::Rect& rect) {
    using namespace platform;
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        return {};
    }
    const BitmapInfo info = BottomUp32(width, height);
    void* bits = nullptr;
    BitmapHandle copy = CreateDIBSection(nullptr, &info, kDibRgbColors, &bits, nullptr, 0);
    DcHandle copyDc = CreateCompatibleDC(dc);
    std::vector<uint32_t> pixels;
    if (copy != nullptr && copyDc != nullptr && bits != nullptr) {
        GdiHandle previous = SelectObject(copyDc, copy);
        if (BitBlt(copyDc, 0, 0, width, height, dc, rect.left, rect.top, kSrcCopy)) {
            pixels.resize(static_cast<size_t>(width) * height);
            const auto* rows = static_cast<const uint32_t*>(bits);
            for (int32_t y = 0; y < height; ++y) {
                std::memcpy(pixels.data() + static_cast<size_t>(y) * width,
                            rows + static_cast<size_t>(height - 1 - y) * width,
                            static_cast<size_t>(width) * sizeof(uint32_t));
            }
            for (uint32_t& p : pixels) {
                p &= 0x00FFFFFF;
            }
        }
        SelectObject(copyDc, previous);
    }
    if (copyDc != nullptr) {
        DeleteDC(copyDc);
    }
    if (copy != nullptr) {
        DeleteObject(copy);
    }
    return pixels;
}

} // namespace qxtest
