// Host back-end helpers shared by the host's platform services.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "platform/sim/LastError.h"

namespace platform::host {

// The platform error code closest to a POSIX errno value.
uint32_t ErrorFromErrno(int error);

// Sets the last error from a POSIX errno value.
void SetLastErrorFromErrno(int error);

} // namespace platform::host
