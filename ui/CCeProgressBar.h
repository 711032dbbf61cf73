// A bitmap whose left part is shown in proportion to a percentage.
#pragma once

#include <cstdint>

#include "ui/CCeBitmap.h"

class CCeProgressBar : public CCeBitmap {
public:
    ~CCeProgressBar() override;

    // Stores where the bar stands and loads its picture; 1 when it loaded.
    [[nodiscard]] int32_t Create(const platform::Rect& barRect, platform::DcHandle targetDc,
                                 const uint8_t* image, uint32_t length);
    // Draws the leftmost rect-width x percent / 100 columns at the bar's left
    // edge; the rest is left as the target shows it. Percent is kept to 0..100.
    int32_t Draw(platform::DcHandle target, int32_t percent);
    using CCeBitmap::Draw;

    // The bar's columns for a percentage (clamped to 0..100), truncated.
    static int32_t FilledWidth(int32_t width, int32_t percent);

private:
    platform::Rect rect;
    platform::DcHandle dc = nullptr; // given at creation; drawing uses the caller's
};
