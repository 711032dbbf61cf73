// A two-state push button drawn from a normal and a pressed skin bitmap, with
// no window of its own: the dialog feeds it pen positions.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Gdi.h"
#include "ui/CCeBitmap.h"

enum HitTestMode : int32_t { HIT_DOWN = 0, HIT_UP = 1, HIT_MOVE = 2 };

class CCeButton {
public:
    CCeButton();
    virtual ~CCeButton();
    CCeButton(const CCeButton&) = delete;
    CCeButton& operator=(const CCeButton&) = delete;

    // Loads both images (a failed one stays empty), shows the normal one in
    // `buttonRect` of `targetDc` and returns 1; 0 only when the images cannot be allocated.
    [[nodiscard]] int32_t Create(const platform::Rect& buttonRect, platform::DcHandle targetDc,
                                 const uint8_t* normal, uint32_t normalLength,
                                 const uint8_t* pressed, uint32_t pressedLength);
    void DrawPressed();
    // Back to the normal look (on release, and when the pen leaves the button).
    void OnLButtonUp();
    // 1 when the event concerned the button (which has redrawn itself), else 0.
    // Press and release need a point strictly inside; a move counts as leaving
    // only beyond the edges. A button never created is never hit.
    int32_t HitTest(int32_t x, int32_t y, HitTestMode mode);
    bool IsCreated() const;

private:
    static constexpr int kNormal = 0;
    static constexpr int kPressed = 1;

    platform::DcHandle dc = nullptr;
    platform::Rect rect;
    std::unique_ptr<CCeBitmap[]> images; // [normal, pressed]
};
