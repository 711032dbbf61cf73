// Host-only thread queries, used by the host's message loops.
#pragma once

#include "platform/Types.h"

namespace platform::host {

// True when the thread behind the handle has ended.
bool ThreadHasEnded(Handle thread);

} // namespace platform::host
