// The resource identifier of the skin archive embedded in the program (raw data).
#pragma once

#include <cstdint>

constexpr uint32_t SKIN_ARCHIVE_ID = 4;
