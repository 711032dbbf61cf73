// The fixed layout of the 800 x 480 upgrade screen. Right and bottom are
// exclusive: a rectangle's width is right - left.
#pragma once

#include <cstdint>

#include "platform/Types.h"

// The screen and the upgrade dialog that covers it.
inline constexpr uint16_t kScreenWidth = 800;
inline constexpr uint16_t kScreenHeight = 480;

// Update background, drawn after loading, after a successful check and as the
// wipe of a message panel.
inline constexpr platform::Rect rcBackground{0, 0, kScreenWidth, kScreenHeight};
// The progress bar, over the trough of the background picture (561 x 30).
inline constexpr platform::Rect rcProgressBar{120, 297, 681, 327};
// Closing screen of the reboot countdown.
inline constexpr platform::Rect rcClosing{0, 0, kScreenWidth, kScreenHeight};
// Message panel background, drawn with magenta as the transparent colour (480 x 272).
inline constexpr platform::Rect rcMessagePanel{180, 104, 660, 376};
// The panel's buttons (118 x 55 each).
inline constexpr platform::Rect rcOkButton{277, 295, 395, 350};
inline constexpr platform::Rect rcNoButton{445, 295, 563, 350};
// Title text, inside the panel's title band.
inline constexpr platform::Rect rcMessageTitle{195, 119, 645, 147};
// Message text, right of the panel's warning sign.
inline constexpr platform::Rect rcMessageBody{297, 167, 645, 285};
// The height of the panel's title and message font.
inline constexpr int32_t kMessageFontHeight = 24;
