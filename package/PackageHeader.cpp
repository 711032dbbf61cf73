#include "package/PackageHeader.h"

#include <cstring>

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
        const auto unit = static_cast<char16_t>(bytes[kOsVersionAt + 2 * i] |
                                                (bytes[kOsVersionAt + 2 * i + 1] << 8));
        if (unit == 0) {
            break;
        }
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
    std::memset(bytes + kOsVersionAt, 0, 2 * kOsVersionUnits);
    for (size_t i = 0; i < version.size(); ++i) {
        bytes[kOsVersionAt + 2 * i] = static_cast<uint8_t>(version[i]);
        bytes[kOsVersionAt + 2 * i + 1] = static_cast<uint8_t>(version[i] >> 8);
    }
    return true;
}

uint32_t PackageHeader::Read32(uint32_t at) const {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint64_t PackageHeader::Read64(uint32_t at) const {
    return static_cast<uint64_t>(Read32(at)) | (static_cast<uint64_t>(Read32(at + 4)) << 32);
}

void PackageHeader::Write64(uint32_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t ComputeUpdateKind(const PackageHeader& header) {
    uint32_t kind = 0;
    if (header.FlashArchiveSize() > kEmptyZipSize) {
        kind |= kUpdateKindOs;
    }
    if (header.AppArchiveSize() > kEmptyZipSize) {
        kind |= kUpdateKindApplication;
    }
    return kind;
}
