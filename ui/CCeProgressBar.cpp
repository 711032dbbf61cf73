/*
 * Shows progress by copying the left columns of a loaded picture; nothing is erased, so a lower
 * percentage leaves earlier columns standing until the caller repaints the background.
 */
#include "ui/CCeProgressBar.h"

#include <algorithm>

#include "platform/Debug.h"

CCeProgressBar::~CCeProgressBar() {
    platform::DebugPrintf(u"CCeProgressBar::~CCeProgressBar()\r\n");
}

int32_t CCeProgressBar::Create(const platform::Rect& barRect, platform::DcHandle targetDc,
                               const uint8_t* image, uint32_t length) {
    rect = barRect;
    dc = targetDc;
    return Load(image, length) != 0 ? 1 : 0;
}

int32_t CCeProgressBar::FilledWidth(int32_t width, int32_t percent) {
    // Outside 0..100 the bar would run backwards or past its trough.
    const int64_t clamped = std::clamp(percent, 0, 100);
    // Multiplying in 64 bits avoids overflow; 333 columns at 50 percent give 166.
    return static_cast<int32_t>(int64_t{width} * clamped / 100);
}

int32_t CCeProgressBar::Draw(platform::DcHandle target, int32_t percent) {
    platform::Rect filled = rect;
    filled.right = rect.left + FilledWidth(rect.right - rect.left, percent);
    // A zero width, as at 0 percent, skips the copy.
    if (filled.right > filled.left) {
        CCeBitmap::Draw(target, filled);
    }
    return 1;
}
