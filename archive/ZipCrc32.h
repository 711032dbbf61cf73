// The CRC-32 of zip entries (the zlib polynomial, zlib's conventions: pass the
// previous result, 0 to start), several bytes a step through tables, in plain
// portable C++.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length);
