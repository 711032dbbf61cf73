// The screen of the simulated device on Windows: headless (an 800 x 480 memory
// bitmap that the visible windows draw into) or a real window on the desktop,
// with screenshots read back from the pixels (GetDIBits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/sim/PointerEvent.h"
#include "platform/sim/RunOptions.h"
#include "platform/sim/ScreenSize.h"
#include "platform/win32/Win32Internal.h"

namespace platform::win32 {

using sim::DisplayKind;

// Chooses the display before the program's windows exist; screenshots go to
// `screenshotDir` (none when empty) as 0001.png, 0002.png, ... False when a
// window display cannot show windows (no desktop to show them on).
bool StartDisplay(DisplayKind kind, const std::filesystem::path& screenshotDir);
// Saves the last screenshot (always, when screenshots are on).
void FinishDisplay();

// The screen's pixels as 0x00RRGGBB, row by row from the top: the memory
// bitmap headless, the window's client area otherwise.
bool ReadScreen(std::vector<uint32_t>& pixels);

// Pointer input from a script: posted to the topmost visible window of the
// process as WM_LBUTTONDOWN / WM_LBUTTONUP / WM_MOUSEMOVE.
void PostPointerEvent(sim::PointerEvent event, int32_t x, int32_t y);

} // namespace platform::win32
