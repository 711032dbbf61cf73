// The firmware package: a 78-byte header and two zip archives at the offsets it
// gives. All integers are unsigned little-endian, byte-packed.
#pragma once

#include <cstdint>
#include <string>

constexpr char16_t kPackagePath[] = u"\\SD Card\\VTQX40FWDATA.FWD";
constexpr char16_t kPackageAlternatePath[] = u"\\SDMMC Card\\VTQX40FWDATA.FWD";
constexpr char kPackageMagic[] = "VT QX40 FWDATA";

// UpdateKind bits.
constexpr uint32_t kUpdateKindOs = 1;
constexpr uint32_t kUpdateKindApplication = 2;

// An archive counts as present when it is larger than an empty zip archive.
constexpr uint64_t kEmptyZipSize = 22;
// The device positions its reads of the package with signed 32-bit offsets:
// the header and both archives must end within the file's first 0x7FFFFFFF
// bytes. The file may be longer; nothing beyond the archives is ever read.
constexpr uint64_t kAddressablePackageBytes = 0x7FFFFFFF;

// Whether an archive at `offset` of `size` bytes ends within what the device
// addresses.
constexpr bool ArchiveAddressable(uint64_t offset, uint64_t size) {
    return offset <= kAddressablePackageBytes && size <= kAddressablePackageBytes - offset;
}

struct PackageHeader {
    static constexpr uint32_t kSize = 78;
    static constexpr uint32_t kMagicSize = 24;
    static constexpr uint32_t kFlashOffsetAt = 26;
    static constexpr uint32_t kFlashSizeAt = 34;
    static constexpr uint32_t kAppOffsetAt = 42;
    static constexpr uint32_t kAppSizeAt = 50;
    static constexpr uint32_t kOsVersionAt = 58;
    static constexpr uint32_t kOsVersionUnits = 10;

    uint8_t bytes[kSize] = {};

    // The header as the system builds it: magic, 0x00 at 24, 0x09 at 25,
    // FlashArchiveOffset 128, all else zero.
    static PackageHeader Built();

    bool MagicValid() const;
    uint32_t FlashArchiveOffset() const { return Read32(kFlashOffsetAt); }
    uint64_t FlashArchiveSize() const { return Read64(kFlashSizeAt); }
    uint32_t AppArchiveOffset() const { return Read32(kAppOffsetAt); }
    uint64_t AppArchiveSize() const { return Read64(kAppSizeAt); }
    // At most 10 UTF-16 units, up to the first NUL.
    std::u16string OsVersion() const;

    void SetFlashArchive(uint64_t offset, uint64_t size);
    void SetAppArchive(uint64_t offset, uint64_t size);
    // False when the text has more than 10 UTF-16 units.
    [[nodiscard]] bool SetOsVersion(const std::u16string& version);

    uint32_t Read32(uint32_t at) const;
    uint64_t Read64(uint32_t at) const;
    void Write64(uint32_t at, uint64_t value);
};
static_assert(sizeof(PackageHeader) == PackageHeader::kSize);

// The presence rule: bit 1 for the OS archive, bit 2 for the application archive.
uint32_t ComputeUpdateKind(const PackageHeader& header);

class CCeFile;
// Whether the open package really holds the `size` bytes of an archive at
// `offset` (checked before a buffer of that size is allocated: both come
// straight from the header): the archive must be addressable and its last
// byte readable. The file's own length is not asked for, so a package longer
// than the device addresses works as long as its archives lie within it. The
// file position is left anywhere.
[[nodiscard]] bool PackageHoldsArchive(CCeFile& package, uint64_t offset, uint64_t size);
