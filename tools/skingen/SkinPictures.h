// The pictures of the upgrade screen, drawn at the sizes and places of the
// screen layout (ui/ScreenLayout.h): the two full-screen backgrounds, the
// progress bar, the message panel and its buttons.
#pragma once

#include <string_view>

#include "platform/Types.h"
#include "tools/skingen/Canvas.h"
#include "tools/skingen/Font.h"

namespace skingen {

// The text colour of the panel's title and message, for the previews.
inline constexpr Color kTextWhite = Hex(0xFFFFFF);

// The screen during an upgrade: emblem, heading and the progress trough. Every
// text line and picture lies wholly under the message panel or wholly outside
// it; throws std::runtime_error when one would lie across its edge.
Canvas DrawUpdateBackground(Font& font);
// The screen of the reboot countdown.
Canvas DrawClosingBackground(Font& font);
// The full bar, which covers the trough exactly.
Canvas DrawProgressBar();
// The panel, magenta outside its rounded frame.
Canvas DrawMessagePanel();

enum class ButtonLook { Normal, Pressed };
// A button at `button` (screen coordinates, inside the panel), drawn over the
// panel's own pixels there so that its rounded corners show the panel around them.
Canvas DrawButton(const Canvas& panel, const platform::Rect& button, Font& font,
                  std::string_view label, ButtonLook look);

} // namespace skingen
