#include "archive/ZipDirectoryEnd.h"

#include <algorithm>

#include "platform/LittleEndian.h"

using namespace zipformat;

namespace {

using platform::ReadLe16;
using platform::ReadLe32;

uint64_t ReadLe64(const uint8_t* bytes) {
    return uint64_t{ReadLe32(bytes)} | uint64_t{ReadLe32(bytes + 4)} << 32;
}

// minizip looks for the end records in the archive's last 65,535 bytes only.
constexpr uint64_t kSearchedTail = 0xFFFF;

// Where minizip finds `signature`: the occurrence nearest the end in the
// searched tail, with its four bytes inside the archive; one at offset 0 is
// taken for none.
std::optional<uint64_t> FindSignatureFromEnd(std::span<const uint8_t> bytes, uint32_t signature) {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    const uint64_t lowest = bytes.size() - std::min<uint64_t>(kSearchedTail, bytes.size());
    for (uint64_t at = bytes.size() - 4;; --at) {
        if (at == 0) {
            return std::nullopt;
        }
        if (ReadLe32(bytes.data() + at) == signature) {
            return at;
        }
        if (at == lowest) {
            return std::nullopt;
        }
    }
}

bool Holds(std::span<const uint8_t> bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

// The zip64 end record's offset when a sound locator points at its signature;
// empty when minizip would read the archive by its end record instead.
std::optional<uint64_t> FindZip64End(std::span<const uint8_t> bytes) {
    const std::optional<uint64_t> locator = FindSignatureFromEnd(bytes, kZip64LocatorSignature);
    if (!locator || !Holds(bytes, *locator, kZip64LocatorSize)) {
        return std::nullopt;
    }
    const uint8_t* const record = bytes.data() + *locator;
    const uint64_t endAt = ReadLe64(record + kZip64LocatorEndOffsetAt);
    if (ReadLe32(record + kZip64LocatorDiskAt) != 0 ||
        ReadLe32(record + kZip64LocatorDisksAt) != 1 || !Holds(bytes, endAt, 4) ||
        ReadLe32(bytes.data() + endAt) != kZip64EndSignature) {
        return std::nullopt;
    }
    return endAt;
}

std::optional<ZipDirectoryEnd> ReadZip64End(std::span<const uint8_t> bytes, uint64_t at) {
    if (!Holds(bytes, at, kZip64EndSize)) {
        return std::nullopt;
    }
    const uint8_t* const record = bytes.data() + at;
    ZipDirectoryEnd end;
    end.zip64 = true;
    end.entries = ReadLe64(record + kZip64EndEntriesAt);
    end.directorySize = ReadLe64(record + kZip64EndDirectorySizeAt);
    end.directoryOffset = ReadLe64(record + kZip64EndDirectoryOffsetAt);
    if (ReadLe64(record + kZip64EndDiskEntriesAt) != end.entries ||
        ReadLe32(record + kZip64EndDiskAt) != 0 ||
        ReadLe32(record + kZip64EndDirectoryDiskAt) != 0) {
        return std::nullopt;
    }
    return end;
}

std::optional<ZipDirectoryEnd> ReadEnd(std::span<const uint8_t> bytes, uint64_t at) {
    if (!Holds(bytes, at, kEndSize)) {
        return std::nullopt;
    }
    const uint8_t* const record = bytes.data() + at;
    ZipDirectoryEnd end;
    end.entries = ReadLe16(record + kEndEntriesAt);
    end.directorySize = ReadLe32(record + kEndDirectorySizeAt);
    end.directoryOffset = ReadLe32(record + kEndDirectoryOffsetAt);
    if (ReadLe16(record + kEndDiskEntriesAt) != end.entries || ReadLe16(record + kEndDiskAt) != 0 ||
        ReadLe16(record + kEndDirectoryDiskAt) != 0) {
        return std::nullopt;
    }
    return end;
}

} // namespace

std::optional<ZipDirectoryEnd> FindZipDirectoryEnd(std::span<const uint8_t> bytes) {
    std::optional<uint64_t> at = FindZip64End(bytes);
    std::optional<ZipDirectoryEnd> end;
    if (at) {
        end = ReadZip64End(bytes, *at);
    } else if ((at = FindSignatureFromEnd(bytes, kEndSignature))) {
        end = ReadEnd(bytes, *at);
    }
    // The directory lies before the record that declares it.
    if (!end || end->directoryOffset > *at || end->directorySize > *at - end->directoryOffset) {
        return std::nullopt;
    }
    return end;
}
