// The calling thread's last error, for what the simulated device does in the
// platform's place. Provided by the back end, which keeps the error
// (platform::GetLastError reads it).
#pragma once

#include <cstdint>

namespace platform {

void SetLastError(uint32_t error);

} // namespace platform
