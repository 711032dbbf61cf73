/*
 * Finds the start address of an OS image in two hops: an offset in the image's head leads to a
 * record, which holds the address.
 */
#include "flash/OsImageHeader.h"

#include <limits>

#include "platform/LittleEndian.h"

std::optional<uint32_t> OsHeaderRecordOffset(std::span<const uint8_t> head) {
    if (head.size() < kOsHeaderRecordOffsetAt + 4) {
        return std::nullopt;
    }
    const uint32_t offset = platform::ReadLe32(head.data() + kOsHeaderRecordOffsetAt);
    // ReadImageStart passes the offset to Seek as int32_t, where 0x80000000 would turn negative.
    if (offset > uint32_t{std::numeric_limits<int32_t>::max()}) {
        return std::nullopt;
    }
    return offset;
}

std::optional<uint32_t> OsImageStartInRecord(std::span<const uint8_t> record) {
    if (record.size() < kOsImageStartInRecordAt + 4) {
        return std::nullopt;
    }
    return platform::ReadLe32(record.data() + kOsImageStartInRecordAt);
}

std::optional<uint32_t> OsImageStart(std::span<const uint8_t> image) {
    const std::optional<uint32_t> offset = OsHeaderRecordOffset(image);
    // Must precede subspan, which is undefined past the end; an offset equal to the size leaves an
    // empty record, refused there.
    if (!offset || *offset > image.size()) {
        return std::nullopt;
    }
    return OsImageStartInRecord(image.subspan(*offset));
}
