// Host-only kernel queries, for checks and tests.
#pragma once

namespace platform::host {

// The calling thread's current kernel mode (see platform::SetKMode).
bool IsKernelMode();

} // namespace platform::host
