// Pointer input of the simulated device's touch screen, as a display or a
// script delivers it; the back end turns it into the dialog's pointer messages.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::sim {

enum class PointerEvent { Down, Up, Move };

using PointerSink = std::function<void(PointerEvent event, int32_t x, int32_t y)>;

} // namespace platform::sim
