// The board of a simulated device: its control code's GPIO request, of which
// only the flash write-protect line is wired (to the installed chip).
#pragma once

#include <cstdint>

namespace platform::sim {

// Carries out a board control record ({request, gpio, level, ...}); true when
// it was a GPIO request for a wired line and a chip is installed.
bool BoardControl(const void* input, uint32_t inputSize);

} // namespace platform::sim
