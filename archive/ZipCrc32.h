// The CRC-32 of zip entries (the zlib polynomial, zlib's conventions: pass the
// previous result, 0 to start). Where the processor has carry-less multiply,
// long runs fold 64 bytes a step; elsewhere it is zlib's own crc32.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length);
