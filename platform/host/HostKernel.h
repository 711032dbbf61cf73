// Host-only kernel queries, for checks and tests: the simulated device's own
// (platform/sim/SimulatedKernel.h), by the names host code uses.
#pragma once

#include "platform/sim/SimulatedKernel.h"

namespace platform::host {

using sim::IsKernelMode;

} // namespace platform::host
