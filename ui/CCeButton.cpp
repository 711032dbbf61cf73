#include "ui/CCeButton.h"

#include <new>

#include "platform/Debug.h"

CCeButton::CCeButton() = default;

// The array goes with the button; its pressed image is released first.
CCeButton::~CCeButton() = default;

int32_t CCeButton::Create(const platform::Rect& buttonRect, platform::DcHandle targetDc,
                          const uint8_t* normal, uint32_t normalLength, const uint8_t* pressed,
                          uint32_t pressedLength) {
    rect = buttonRect;
    dc = targetDc;
    images.reset(new (std::nothrow) CCeBitmap[2]);
    if (!images) {
        return 0;
    }
    // A failed load leaves that look empty; its own line says why.
    static_cast<void>(images[kNormal].Load(normal, normalLength));
    static_cast<void>(images[kPressed].Load(pressed, pressedLength));
    images[kNormal].Draw(dc, rect);
    return 1;
}

void CCeButton::DrawPressed() {
    if (images) {
        images[kPressed].Draw(dc, rect);
    }
}

void CCeButton::OnLButtonUp() {
    platform::DebugPrintf(u"CCeButton::OnLButtonUp ()\r\n");
    if (images) {
        images[kNormal].Draw(dc, rect);
    }
}

int32_t CCeButton::HitTest(int32_t x, int32_t y, HitTestMode mode) {
    if (!images) {
        return 0;
    }
    if (mode == HIT_MOVE) {
        // The edge line still counts as on the button: only beyond it is left.
        if (rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom) {
            return 0;
        }
        OnLButtonUp();
        return 1;
    }
    if (!(rect.left < x && x < rect.right && rect.top < y && y < rect.bottom)) {
        return 0;
    }
    if (mode == HIT_DOWN) {
        DrawPressed();
    } else {
        OnLButtonUp();
    }
    return 1;
}

bool CCeButton::IsCreated() const {
    return images != nullptr;
}
