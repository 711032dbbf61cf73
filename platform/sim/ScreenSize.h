// The screen of the simulated device: one 800 x 480 surface.
#pragma once

#include <cstdint>

namespace platform::sim {

constexpr int32_t kScreenWidth = 800;
constexpr int32_t kScreenHeight = 480;

} // namespace platform::sim
