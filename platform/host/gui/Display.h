// The screen of the simulated device: one 800 x 480 surface and the display
// that shows it (headless with screenshots, or a desktop window).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ErrorOr.h"
#include "platform/host/gui/HostGdi.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/PointerEvent.h"
#include "platform/sim/ScreenSize.h"

namespace platform::host {

using sim::kScreenHeight;
using sim::kScreenWidth;

class Display {
public:
    virtual ~Display() = default;
    SurfaceBitmap& Surface() { return surface_; }
    // Called when a drawing to the screen ended (a window context released, a
    // paint ended). Shows or saves the surface when it changed.
    virtual void Present() = 0;
    // Called once when the program ends.
    virtual void Finish() {}
    // Called often by a waiting UI thread, to pick up pointer input.
    virtual void PumpEvents() {}

protected:
    SurfaceBitmap surface_{kScreenWidth, kScreenHeight};
};

// Saves the surface as PNG files in `screenshotDir` (when not empty) whenever it
// changed, and once more at the end.
std::unique_ptr<Display> MakeHeadlessDisplay(const std::filesystem::path& screenshotDir);
// A desktop window of 800 x 480 pixels; an error saying why when none can be
// opened.
ErrorOr<std::unique_ptr<Display>> MakeWindowDisplay(const std::filesystem::path& screenshotDir);

// The display belongs to the thread that set it (the UI thread): only that thread
// pumps its events.
void SetDisplay(std::unique_ptr<Display> display);
Display& CurrentDisplay(); // a headless one without screenshots when none was set
bool IsDisplayThread();

// Pointer input from the display or a script (platform/sim/DeviceRun.h).
using sim::PointerEvent;
using sim::PostPointerEvent;

} // namespace platform::host
