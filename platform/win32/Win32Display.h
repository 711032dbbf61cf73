// The screen of the simulated device on Windows: headless (an 800 x 480 memory
// bitmap that the visible windows draw into) or a real window on the desktop,
// with screenshots read back from the pixels (GetDIBits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/sim/DeviceRun.h"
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

// The screen's pixels (the memory bitmap headless, the window's client area
// otherwise) and the topmost visible window of the process, which the pointer
// input reaches: platform/sim/DeviceRun.h.
using sim::PostPointerEvent;
using sim::ReadScreen;

} // namespace platform::win32
