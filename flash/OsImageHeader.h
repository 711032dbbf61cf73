// The header of an OS image (NK.NB0): the u32 at byte 72 is the file offset of
// the image's header record; the u32 at byte 8 of that record is the image's
// start address, which the boot configuration takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// What the boot configuration step reads at once, from the start and from the record.
constexpr uint32_t kOsImageHeaderBytes = 512;
constexpr uint32_t kOsHeaderRecordOffsetAt = 72;
constexpr uint32_t kOsImageStartInRecordAt = 8;

// The record's offset from the image's first bytes; none when they end before
// the field or the offset is beyond what a file position can reach.
std::optional<uint32_t> OsHeaderRecordOffset(std::span<const uint8_t> head);
// The start address from the record's first bytes; none when they end before it.
std::optional<uint32_t> OsImageStartInRecord(std::span<const uint8_t> record);
// Both over a whole image: none when the header or the record is not really in it.
std::optional<uint32_t> OsImageStart(std::span<const uint8_t> image);
