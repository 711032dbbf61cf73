// What the kernel services of platform/Kernel.h do on a simulated device, for
// checks and tests.
#pragma once

namespace platform::sim {

// The calling thread's current kernel mode (see platform::SetKMode).
bool IsKernelMode();

} // namespace platform::sim
