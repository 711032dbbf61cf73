#include "tools/skingen/SkinPictures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ui/ScreenLayout.h"

namespace skingen {

namespace {

constexpr int Width(const platform::Rect& r) {
    return r.right - r.left;
}
constexpr int Height(const platform::Rect& r) {
    return r.bottom - r.top;
}

constexpr int kScreenWidth = ::kScreenWidth;
constexpr int kScreenHeight = ::kScreenHeight;
// The texts and emblems of the backgrounds stand on the screen's middle.
constexpr int kCenterX = kScreenWidth / 2;

// Trough of the progress bar in the background: the bar covers it exactly.
constexpr int kTroughLeft = rcProgressBar.left, kTroughTop = rcProgressBar.top,
              kTroughRight = rcProgressBar.right, kTroughBottom = rcProgressBar.bottom;
// The message panel on the screen, and the rectangles inside it (screen coordinates).
constexpr int kPanelLeft = rcMessagePanel.left, kPanelTop = rcMessagePanel.top,
              kPanelWidth = Width(rcMessagePanel), kPanelHeight = Height(rcMessagePanel);
constexpr int kBodyLeft = rcMessageBody.left, kBodyTop = rcMessageBody.top;

// Panel coordinates of the rectangles given on the screen.
constexpr int PanelX(int screenX) {
    return screenX - kPanelLeft;
}
constexpr int PanelY(int screenY) {
    return screenY - kPanelTop;
}

constexpr Color kTextSoft = Hex(0xB9C6D8);
constexpr Color kWarning = Hex(0xFFC04D);
constexpr Color kShadow = Hex(0x000000);

// The shared dark backdrop of the two full-screen pictures: a deep blue-grey
// gradient with a faint glow behind the centre.
Canvas Backdrop(float glowY) {
    Canvas canvas(kScreenWidth, kScreenHeight);
    canvas.Gradient(0, 0, kScreenWidth, kScreenHeight,
                    {{0.0f, Hex(0x1E2A3C)}, {0.55f, Hex(0x121A26)}, {1.0f, Hex(0x0A0E15)}});
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const float dx = (x - float(kCenterX)) / 420.0f, dy = (y - glowY) / 260.0f;
            const float glow = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
            canvas.Blend(x, y, Hex(0x3A5A85), 0.22f * glow * glow);
        }
    }
    // A thin accent line under the top edge and a darker footer strip.
    canvas.FillRect(0, 0, kScreenWidth, 3, Hex(0xF59E1B));
    canvas.Gradient(0, 448, kScreenWidth, kScreenHeight, {{0, Hex(0x0A0E15)}, {1, Hex(0x06080C)}});
    canvas.FillRect(0, 447, kScreenWidth, 448, Hex(0x223045));
    return canvas;
}

// A chip with a downward arrow: the upgrade emblem above the heading.
void DrawUpgradeEmblem(Canvas& canvas, int cx, int cy) {
    const Color body = Hex(0x2B3D57), rim = Hex(0x6F8AB0), pin = Hex(0x8CA3C4);
    for (int i = -2; i <= 2; ++i) {
        const float offset = i * 11.0f;
        canvas.FillShape(cx - 40, cy - 40, cx + 40, cy + 40,
                         RoundedRect(cx + offset - 3, cy - 37, cx + offset + 3, cy + 37, 2), pin);
        canvas.FillShape(cx - 40, cy - 40, cx + 40, cy + 40,
                         RoundedRect(cx - 37, cy + offset - 3, cx + 37, cy + offset + 3, 2), pin);
    }
    canvas.FillShape(cx - 32, cy - 32, cx + 32, cy + 32,
                     RoundedRect(cx - 29, cy - 29, cx + 29, cy + 29, 7), rim);
    canvas.FillShape(cx - 32, cy - 32, cx + 32, cy + 32,
                     RoundedRect(cx - 26, cy - 26, cx + 26, cy + 26, 5), body);
    const Color arrow = Hex(0xFFB23F);
    canvas.FillShape(cx - 20, cy - 22, cx + 20, cy + 22, Capsule(cx, cy - 15, cx, cy + 4, 4.5f),
                     arrow);
    canvas.FillShape(cx - 20, cy - 22, cx + 20, cy + 22,
                     Triangle(cx - 14, cy + 1, cx + 14, cy + 1, cx, cy + 17), arrow);
}

void DrawWarningSign(Canvas& canvas, float cx, float top, float size, Color fill, Color mark) {
    const float h = size * 0.88f;
    const int l = int(cx - size / 2) - 2, r = int(cx + size / 2) + 2;
    const int t = int(top) - 2, b = int(top + h) + 2;
    // A rounded look: the triangle drawn as its outline capsules plus the fill.
    const float ax = cx, ay = top + 2, bx = cx - size / 2 + 2, by = top + h - 1,
                qx = cx + size / 2 - 2;
    canvas.FillShape(l, t, r, b, Triangle(ax, ay, bx, by, qx, by), fill);
    const float round = size * 0.06f;
    canvas.FillShape(l, t, r, b, Capsule(ax, ay, bx, by, round), fill);
    canvas.FillShape(l, t, r, b, Capsule(bx, by, qx, by, round), fill);
    canvas.FillShape(l, t, r, b, Capsule(qx, by, ax, ay, round), fill);
    const float stroke = size * 0.055f;
    canvas.FillShape(l, t, r, b, Capsule(cx, top + h * 0.36f, cx, top + h * 0.66f, stroke), mark);
    canvas.FillShape(l, t, r, b, Capsule(cx, top + h * 0.81f, cx, top + h * 0.81f, stroke * 1.1f),
                     mark);
}

// A rectangle of the screen that a drawn element covers.
struct Box {
    int left, top, right, bottom;
};

// A line of text: its advance and, generously, its ascent and descent.
Box TextBox(Font& font, std::string_view text, int pixels, int left, int baseline) {
    return {left, baseline - pixels, left + font.Measure(text, pixels), baseline + pixels / 3};
}

Box CenteredTextBox(Font& font, std::string_view text, int pixels, int centerX, int baseline) {
    return TextBox(font, text, pixels, centerX - font.Measure(text, pixels) / 2, baseline);
}

// The message panel is drawn over the background at its fixed place: every text
// line and picture of the background lies wholly under it or wholly outside it,
// so that no panel ever shows a cut line. (The progress trough is the bar's own
// fixed rectangle and is wider than the panel by design.)
void RequireWholeOrNone(const Box& box, const char* what) {
    constexpr Box panel = {kPanelLeft, kPanelTop, kPanelLeft + kPanelWidth,
                           kPanelTop + kPanelHeight};
    constexpr int kMargin = 4; // clear of the panel's anti-aliased rim
    const bool under = box.left >= panel.left + kMargin && box.right <= panel.right - kMargin &&
                       box.top >= panel.top + kMargin && box.bottom <= panel.bottom - kMargin;
    const bool clear = box.right <= panel.left - kMargin || box.left >= panel.right + kMargin ||
                       box.bottom <= panel.top - kMargin || box.top >= panel.bottom + kMargin;
    if (!under && !clear) {
        throw std::runtime_error(std::string(what) + " lies across the message panel's edge");
    }
}

} // namespace

Canvas DrawUpdateBackground(Font& font) {
    Canvas canvas = Backdrop(200);
    // Above the panel: the emblem. Under it: the heading and the subtitle.
    // Below it: the two warnings, which therefore stay readable while a panel asks.
    constexpr int kEmblemX = kCenterX, kEmblemY = 54, kEmblemHalf = 40;
    RequireWholeOrNone({kEmblemX - kEmblemHalf, kEmblemY - kEmblemHalf, kEmblemX + kEmblemHalf,
                        kEmblemY + kEmblemHalf},
                       "the emblem");
    DrawUpgradeEmblem(canvas, kEmblemX, kEmblemY);

    const char heading[] = "소프트웨어 업그레이드";
    RequireWholeOrNone(CenteredTextBox(font, heading, 38, kCenterX, 178), "the heading");
    font.DrawCenteredShadowed(canvas, heading, 38, kCenterX, 178, kTextWhite, kShadow);
    const char subtitle[] = "업그레이드가 끝나면 자동으로 다시 시작됩니다.";
    RequireWholeOrNone(CenteredTextBox(font, subtitle, 20, kCenterX, 232), "the subtitle");
    font.DrawCentered(canvas, subtitle, 20, kCenterX, 232, kTextSoft);

    // The trough: an inset groove with a bright rim just outside the bar's rectangle.
    canvas.FillShape(
        kTroughLeft - 6, kTroughTop - 6, kTroughRight + 6, kTroughBottom + 6,
        RoundedRect(kTroughLeft - 4, kTroughTop - 4, kTroughRight + 4, kTroughBottom + 4, 6),
        Hex(0x2E3D54));
    canvas.FillShape(
        kTroughLeft - 6, kTroughTop - 6, kTroughRight + 6, kTroughBottom + 6,
        RoundedRect(kTroughLeft - 2, kTroughTop - 2, kTroughRight + 2, kTroughBottom + 2, 4),
        Hex(0x05080D));
    canvas.Gradient(kTroughLeft, kTroughTop, kTroughRight, kTroughBottom,
                    {{0, Hex(0x03050A)}, {0.4f, Hex(0x0B111B)}, {1, Hex(0x141C29)}});

    // The two warnings below the panel, each behind a small warning sign.
    const char* warnings[] = {"업그레이드 중에는 전원을 끄지 마십시오.",
                              "SD카드를 제거하지 마십시오."};
    int baseline = 406;
    for (const char* line : warnings) {
        const int textWidth = font.Measure(line, 22);
        const int start = kCenterX - (textWidth + 32) / 2;
        Box box = TextBox(font, line, 22, start + 32, baseline);
        box.left = start;
        RequireWholeOrNone(box, line);
        DrawWarningSign(canvas, start + 11, baseline - 20, 22, kWarning, Hex(0x1A1205));
        font.Draw(canvas, line, 22, start + 32, baseline, kWarning);
        baseline += 32;
    }
    return canvas;
}

Canvas DrawClosingBackground(Font& font) {
    Canvas canvas = Backdrop(170);
    const float cx = kCenterX, cy = 165;
    // A soft halo, then the power symbol: an open ring and a bar through its gap.
    for (int y = 60; y < 270; ++y) {
        for (int x = 290; x < 510; ++x) {
            const float d = std::hypot(x - cx, y - cy);
            const float halo = std::clamp(1.0f - (d - 58.0f) / 40.0f, 0.0f, 1.0f);
            canvas.Blend(x, y, Hex(0x4F86C6), 0.25f * halo * halo);
        }
    }
    const Color symbol = Hex(0xE4ECF6);
    canvas.FillShape(int(cx - 70), int(cy - 70), int(cx + 70), int(cy + 70),
                     OpenRing(cx, cy, 46, 58, 80), symbol);
    // Round ends for the ring's opening.
    for (float side : {-1.0f, 1.0f}) {
        const float angle = 40.0f * 3.14159265f / 180.0f;
        const float ex = cx + side * 52 * std::sin(angle), ey = cy - 52 * std::cos(angle);
        canvas.FillShape(int(ex - 8), int(ey - 8), int(ex + 8), int(ey + 8),
                         Capsule(ex, ey, ex, ey, 6), symbol);
    }
    canvas.FillShape(int(cx - 10), int(cy - 80), int(cx + 10), int(cy + 10),
                     Capsule(cx, cy - 70, cx, cy - 8, 6.5f), symbol);

    font.DrawCenteredShadowed(canvas, "시스템을 종료합니다.", 36, kCenterX, 310, kTextWhite,
                              kShadow);
    font.DrawCentered(canvas, "잠시 후 다시 시작됩니다.", 24, kCenterX, 356, kTextSoft);
    return canvas;
}

Canvas DrawProgressBar() {
    constexpr int kWidth = kTroughRight - kTroughLeft, kHeight = kTroughBottom - kTroughTop;
    Canvas canvas(kWidth, kHeight);
    canvas.Gradient(0, 0, kWidth, kHeight,
                    {{0.0f, Hex(0xFFE09A)},
                     {0.18f, Hex(0xFFC24A)},
                     {0.5f, Hex(0xF9A21B)},
                     {0.82f, Hex(0xE98506)},
                     {1.0f, Hex(0xB86204)}});
    // Gentle diagonal bands give the bar some motion without loud stripes.
    for (int y = 1; y < kHeight - 1; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int phase = (x + y) % 24;
            if (phase < 12) {
                canvas.Blend(x, y, Hex(0xFFF1C8), 0.10f);
            }
        }
    }
    canvas.FillRect(0, 0, kWidth, 1, Hex(0xFFF0C4));
    canvas.FillRect(0, kHeight - 1, kWidth, kHeight, Hex(0x8F4B02));
    return canvas;
}

Canvas DrawMessagePanel() {
    Canvas canvas(kPanelWidth, kPanelHeight, kMagenta);
    const float radius = 16;
    const auto outline = RoundedRect(0, 0, kPanelWidth, kPanelHeight, radius);
    const auto inner = RoundedRect(2, 2, kPanelWidth - 2, kPanelHeight - 2, radius - 2);
    // Outside the frame stays pure magenta (left out when drawn); the frame's
    // edge pixels are solid, so no pinkish fringe shows on the screen.
    for (int y = 0; y < kPanelHeight; ++y) {
        for (int x = 0; x < kPanelWidth; ++x) {
            if (outline(x + 0.5f, y + 0.5f)) {
                canvas.At(x, y) = Hex(0x7C8DA6);
            }
        }
    }
    constexpr int kBandBottom = 58;
    const ColorStops band = {{0.0f, Hex(0x3F6496)}, {0.5f, Hex(0x30517F)}, {1.0f, Hex(0x26426A)}};
    const ColorStops body = {{0.0f, Hex(0x242D3B)}, {1.0f, Hex(0x171D27)}};
    canvas.FillShape(0, 0, kPanelWidth, kPanelHeight, inner, [&](int, int y) {
        if (y < kBandBottom) {
            return Sample(band, float(y) / kBandBottom);
        }
        return Sample(body, float(y - kBandBottom) / (kPanelHeight - kBandBottom));
    });
    // Edge pixels of the inner fill were blended onto the rim colour; the rim
    // stays opaque, so the corners hold only rim colour or magenta.
    canvas.FillRect(2, kBandBottom, kPanelWidth - 2, kBandBottom + 1, Hex(0x587AA8));
    canvas.FillRect(2, kBandBottom + 1, kPanelWidth - 2, kBandBottom + 2, Hex(0x0F141C));

    // The warning sign left of the message text.
    const int bodyLeft = PanelX(kBodyLeft);
    DrawWarningSign(canvas, bodyLeft / 2.0f + 4, PanelY(kBodyTop) + 6, 64, kWarning, Hex(0x1A1205));
    return canvas;
}

Canvas DrawButton(const Canvas& panel, const platform::Rect& button, Font& font,
                  std::string_view label, ButtonLook look) {
    const int width = Width(button), height = Height(button);
    const bool pressed = look == ButtonLook::Pressed;
    Canvas canvas = panel.Crop(PanelX(button.left), PanelY(button.top), width, height);
    const Color rim = pressed ? Hex(0x9CCBFF) : Hex(0x74839A);
    const ColorStops fill =
        pressed ? ColorStops{{0, Hex(0x5AA2F0)}, {0.5f, Hex(0x3A82D6)}, {1, Hex(0x2763B0)}}
                : ColorStops{{0, Hex(0x4C586B)}, {0.5f, Hex(0x3A4456)}, {1, Hex(0x2A3241)}};
    canvas.FillShape(0, 0, width, height, RoundedRect(1, 1, width - 1, height - 1, 9), rim);
    canvas.FillShape(0, 0, width, height, RoundedRect(3, 3, width - 3, height - 3, 7),
                     [&](int, int y) { return Sample(fill, float(y) / height); });
    const int size = 24;
    font.DrawCenteredShadowed(canvas, label, size, width / 2 + (pressed ? 1 : 0),
                              height / 2 + size * 38 / 100 + (pressed ? 1 : 0), kTextWhite,
                              kShadow);
    return canvas;
}

} // namespace skingen
