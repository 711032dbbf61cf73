// The text renderer of the host's DrawText: FreeType, with the face that the
// device's font file or the system's font matching gives.
#pragma once

#include <memory>

#include "platform/host/gui/HostGdi.h"

namespace platform::host {

std::unique_ptr<TextRenderer> MakeFreeTypeRenderer();

} // namespace platform::host
