// The records at the end of a zip archive that declare its central directory:
// the end record, and the zip64 end record with its locator that an archive of
// more than 65,534 entries (or beyond 4 GiB) carries. The reader checks the
// directory it walks against them; the zip builder writes them from the same
// layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zipformat {

// One central directory header without its name, extra field and comment.
inline constexpr uint32_t kCentralHeaderSize = 46;

// The end record ("PK\5\6"), followed by its comment.
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kEndSize = 22;
inline constexpr uint32_t kEndDiskAt = 4;
inline constexpr uint32_t kEndDirectoryDiskAt = 6;
inline constexpr uint32_t kEndDiskEntriesAt = 8;
inline constexpr uint32_t kEndEntriesAt = 10;
inline constexpr uint32_t kEndDirectorySizeAt = 12;
inline constexpr uint32_t kEndDirectoryOffsetAt = 16;
inline constexpr uint32_t kEndCommentLengthAt = 20;
// A field of the end record holding its largest value says "see the zip64 end
// record" in an archive that has one.
inline constexpr uint16_t kEndEntriesInZip64 = 0xFFFF;
inline constexpr uint32_t kEndFieldInZip64 = 0xFFFFFFFF;

// The zip64 end record ("PK\6\6"), without an extensible data sector.
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64EndSize = 56;
inline constexpr uint32_t kZip64EndRecordSizeAt = 4; // the size of what follows this field
inline constexpr uint32_t kZip64EndVersionMadeByAt = 12;
inline constexpr uint32_t kZip64EndVersionNeededAt = 14;
inline constexpr uint32_t kZip64EndDiskAt = 16;
inline constexpr uint32_t kZip64EndDirectoryDiskAt = 20;
inline constexpr uint32_t kZip64EndDiskEntriesAt = 24;
inline constexpr uint32_t kZip64EndEntriesAt = 32;
inline constexpr uint32_t kZip64EndDirectorySizeAt = 40;
inline constexpr uint32_t kZip64EndDirectoryOffsetAt = 48;
inline constexpr uint16_t kZip64Version = 45; // the version that reads zip64 records

// The zip64 end record's locator ("PK\6\7"), just before the end record.
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kZip64LocatorSize = 20;
inline constexpr uint32_t kZip64LocatorDiskAt = 4;
inline constexpr uint32_t kZip64LocatorEndOffsetAt = 8;
inline constexpr uint32_t kZip64LocatorDisksAt = 16;

} // namespace zipformat

// What an archive declares of its central directory.
struct ZipDirectoryEnd {
    uint64_t entries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    bool zip64 = false;
};

// The declaration minizip's reader opens an archive by, found as it finds it:
// the zip64 end record when a locator in the archive's last 65,535 bytes points
// at one, else the end record nearest the end within them (not one at offset 0).
// Empty when there is none, or when it is one the library refuses (entry counts
// that disagree, a second disk, a directory that does not end before it).
std::optional<ZipDirectoryEnd> FindZipDirectoryEnd(std::span<const uint8_t> bytes);
