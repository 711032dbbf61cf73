// Host back-end helpers shared by the host's platform services.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

// Sets the calling thread's last error (platform::GetLastError reads it).
void SetLastError(uint32_t error);

} // namespace platform

namespace platform::host {

// The platform error code closest to a POSIX errno value.
uint32_t ErrorFromErrno(int error);

// Sets the last error from a POSIX errno value.
void SetLastErrorFromErrno(int error);

} // namespace platform::host
