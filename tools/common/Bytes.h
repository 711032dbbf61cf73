// Byte buffers as the tools and tests build and read them: little-endian
// fields at an offset, and an OS image's header fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flash/OsImageHeader.h"
#include "platform/LittleEndian.h"

namespace tools {

using Bytes = std::vector<uint8_t>;

// Fields at `at`; the buffer must hold them whole.
inline uint16_t Le16(const Bytes& bytes, size_t at) {
    return platform::ReadLe16(bytes.data() + at);
}
inline uint32_t Le32(const Bytes& bytes, size_t at) {
    return platform::ReadLe32(bytes.data() + at);
}
inline void Put16(Bytes& bytes, size_t at, uint16_t value) {
    platform::WriteLe16(bytes.data() + at, value);
}
inline void Put32(Bytes& bytes, size_t at, uint32_t value) {
    platform::WriteLe32(bytes.data() + at, value);
}

// Makes `image` an OS image whose header record at `recordAt` gives `imageStart`
// (the image must reach past the record's start field).
inline void PutOsImageHeader(Bytes& image, uint32_t recordAt, uint32_t imageStart) {
    Put32(image, kOsHeaderRecordOffsetAt, recordAt);
    Put32(image, size_t{recordAt} + kOsImageStartInRecordAt, imageStart);
}

} // namespace tools
