#include "package/PackageHeader.h"

#include <cstring>

#include "archive/CCeFile.h"
#include "platform/LittleEndian.h"

PackageHeader PackageHeader::Built() {
    PackageHeader header;
    std::memcpy(header.bytes, kPackageMagic, sizeof(kPackageMagic) - 1);
    header.bytes[24] = 0x00;
    header.bytes[25] = 0x09;
    header.Write64(kFlashOffsetAt, 128);
    return header;
}

bool PackageHeader::MagicValid() const {
    // NUL-terminated comparison: the 14 characters, then a NUL inside the field.
    const size_t length = sizeof(kPackageMagic) - 1;
    return std::memcmp(bytes, kPackageMagic, length) == 0 && bytes[length] == 0;
}

std::u16string PackageHeader::OsVersion() const {
    std::u16string version;
    for (uint32_t i = 0; i < kOsVersionUnits; ++i) {
        const auto unit = static_cast<char16_t>(platform::ReadLe16(bytes + kOsVersionAt + 2 * i));
        if (unit == 0) {
            break;
        }
        // A version of exactly 10 units has no NUL, so the loop's count is what stops it at the
        // header's end (58 + 20 = 78).
        version.push_back(unit);
    }
    return version;
}

void PackageHeader::SetFlashArchive(uint64_t offset, uint64_t size) {
    Write64(kFlashOffsetAt, offset);
    Write64(kFlashSizeAt, size);
}

void PackageHeader::SetAppArchive(uint64_t offset, uint64_t size) {
    Write64(kAppOffsetAt, offset);
    Write64(kAppSizeAt, size);
}

bool PackageHeader::SetOsVersion(const std::u16string& version) {
    if (version.size() > kOsVersionUnits) {
        return false;
    }
    // Cleared first so that a shorter text leaves no tail of a longer earlier one.
    std::memset(bytes + kOsVersionAt, 0, 2 * kOsVersionUnits);
    for (size_t i = 0; i < version.size(); ++i) {
        platform::WriteLe16(bytes + kOsVersionAt + 2 * i, version[i]);
    }
    return true;
}

uint32_t PackageHeader::Read32(uint32_t at) const {
    return platform::ReadLe32(bytes + at);
}

uint64_t PackageHeader::Read64(uint32_t at) const {
    return platform::ReadLe64(bytes + at);
}

void PackageHeader::Write64(uint32_t at, uint64_t value) {
    platform::WriteLe64(bytes + at, value);
}

uint32_t ComputeUpdateKind(const PackageHeader& header) {
    uint32_t kind = 0;
    // The comparison is strict: sizes 22 and 23 give kind 2, application only.
    if (header.FlashArchiveSize() > kEmptyZipSize) {
        kind |= kUpdateKindOs;
    }
    if (header.AppArchiveSize() > kEmptyZipSize) {
        kind |= kUpdateKindApplication;
    }
    return kind;
}

bool PackageHoldsArchive(CCeFile& package, uint64_t offset, uint64_t size) {
    if (size == 0 || !ArchiveAddressable(offset, size)) {
        return false;
    }
    uint8_t last = 0;
    return package.Seek(static_cast<int32_t>(offset + size - 1), 0) != 0 &&
           package.Read(&last, 1, 1) == 1;
}
