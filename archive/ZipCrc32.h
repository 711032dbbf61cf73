// The CRC-32 of zip entries (the zlib polynomial, zlib's conventions: pass the
// previous result, 0 to start), in plain portable C++: zlib's own crc32 where
// words are 64 bits wide, four bytes a step through four tables on a 32-bit
// CPU.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length);
