#include "package/PackageSignature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archive/ZipCrc32.h"
#include "platform/LittleEndian.h"

static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);
static_assert(crypto_sign_SEEDBYTES == std::tuple_size_v<SigningSeed>);
static_assert(crypto_hash_sha256_BYTES == kSha256Size);

namespace {

// Footer fields.
constexpr size_t kFooterVersionAt = 8;
constexpr size_t kFooterCountAt = 10;
constexpr size_t kFooterManifestSizeAt = 12;
constexpr size_t kFooterBlockSizeAt = 16;
constexpr size_t kFooterCrcAt = 20;

// Manifest fields.
constexpr size_t kManifestVersionAt = 4;
constexpr size_t kManifestZeroAt = 6;
constexpr size_t kSecurityVersionAt = 8;
constexpr size_t kProductAt = 16;
constexpr size_t kDisplayVersionAt = 48;
constexpr size_t kPartsAt = 80;
constexpr size_t kPartRecordSize = 8 + kSha256Size;
static_assert(kPartsAt + kPackagePartCount * kPartRecordSize == kManifestSize);

constexpr size_t kMagicSize = 4;

// A zero-filled text field: its characters up to the first NUL, and only
// zeros after it. Empty when the field breaks that rule.
std::optional<std::string> ReadTextField(const uint8_t* field) {
    const uint8_t* end = std::find(field, field + kManifestTextSize, 0);
    if (!std::all_of(end, field + kManifestTextSize, [](uint8_t b) { return b == 0; })) {
        return std::nullopt;
    }
    return std::string(field, end);
}

bool IsProductText(std::string_view text) {
    return !text.empty() && text.size() <= kManifestTextSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Well-formed UTF-8 without control characters: the display version is shown.
bool IsDisplayText(std::string_view text) {
    if (text.size() > kManifestTextSize) {
        return false;
    }
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        uint32_t value = 0;
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) {
                return false;
            }
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

void WriteTextField(uint8_t* field, const std::string& text) {
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), kManifestTextSize));
}

} // namespace

struct Sha256Stream::State {
    crypto_hash_sha256_state library;
};

const char* PackagePartName(PackagePart part) {
    switch (part) {
    case PackagePart::Header:
        return "header";
    case PackagePart::OsArchive:
        return "OS archive";
    case PackagePart::AppArchive:
        return "application archive";
    }
    return "?";
}

const char* BlockStatusText(BlockStatus status) {
    switch (status) {
    case BlockStatus::Ok:
        return "signature block sound";
    case BlockStatus::Absent:
        return "no signature block";
    case BlockStatus::Damaged:
        return "signature block damaged";
    case BlockStatus::UnknownFormat:
        return "signature block of an unknown format";
    case BlockStatus::Misplaced:
        return "signature block not right after the archives";
    }
    return "?";
}

BlockStatus ParseSignatureFooter(std::span<const uint8_t> footer, SignatureFooter& out) {
    if (footer.size() != kSignatureFooterSize ||
        std::memcmp(footer.data(), kSignatureFooterMagic, sizeof(kSignatureFooterMagic) - 1) != 0) {
        return BlockStatus::Absent;
    }
    if (ZipCrc32(0, footer.data(), kFooterCrcAt) != platform::ReadLe32(&footer[kFooterCrcAt])) {
        return BlockStatus::Damaged;
    }
    out.formatVersion = platform::ReadLe16(&footer[kFooterVersionAt]);
    out.signatureCount = platform::ReadLe16(&footer[kFooterCountAt]);
    out.manifestSize = platform::ReadLe32(&footer[kFooterManifestSizeAt]);
    out.blockSize = platform::ReadLe32(&footer[kFooterBlockSizeAt]);
    if (out.formatVersion != kSignatureFormatVersion) {
        return BlockStatus::UnknownFormat;
    }
    const uint64_t expected = uint64_t{out.manifestSize} +
                              uint64_t{out.signatureCount} * kSignatureEntrySize +
                              kSignatureFooterSize;
    if (out.manifestSize != kManifestSize || out.signatureCount == 0 ||
        out.signatureCount > kMaxPackageSignatures || out.blockSize != expected) {
        return BlockStatus::Damaged;
    }
    return BlockStatus::Ok;
}

bool ParseManifest(std::span<const uint8_t> bytes, PackageManifest& out) {
    if (bytes.size() != kManifestSize ||
        std::memcmp(bytes.data(), kManifestMagic, kMagicSize) != 0 ||
        platform::ReadLe16(&bytes[kManifestVersionAt]) != kSignatureFormatVersion ||
        platform::ReadLe16(&bytes[kManifestZeroAt]) != 0) {
        return false;
    }
    PackageManifest manifest;
    manifest.securityVersion = platform::ReadLe64(&bytes[kSecurityVersionAt]);
    std::optional<std::string> product = ReadTextField(&bytes[kProductAt]);
    std::optional<std::string> display = ReadTextField(&bytes[kDisplayVersionAt]);
    if (!product || !IsProductText(*product) || !display || !IsDisplayText(*display)) {
        return false;
    }
    manifest.product = std::move(*product);
    manifest.displayVersion = std::move(*display);
    for (size_t i = 0; i < kPackagePartCount; ++i) {
        const uint8_t* record = &bytes[kPartsAt + i * kPartRecordSize];
        manifest.parts[i].size = platform::ReadLe64(record);
        std::copy_n(record + 8, kSha256Size, manifest.parts[i].sha256.begin());
    }
    if (manifest.Part(PackagePart::Header).size != PackageHeader::kSize) {
        return false;
    }
    out = std::move(manifest);
    return true;
}

std::vector<uint8_t> SerializeManifest(const PackageManifest& manifest) {
    if (!IsProductText(manifest.product) || !IsDisplayText(manifest.displayVersion)) {
        throw std::invalid_argument("product or display version outside the manifest's rules");
    }
    std::vector<uint8_t> bytes(kManifestSize, 0);
    std::memcpy(bytes.data(), kManifestMagic, kMagicSize);
    platform::WriteLe16(&bytes[kManifestVersionAt], kSignatureFormatVersion);
    platform::WriteLe64(&bytes[kSecurityVersionAt], manifest.securityVersion);
    WriteTextField(&bytes[kProductAt], manifest.product);
    WriteTextField(&bytes[kDisplayVersionAt], manifest.displayVersion);
    for (size_t i = 0; i < kPackagePartCount; ++i) {
        uint8_t* record = &bytes[kPartsAt + i * kPartRecordSize];
        platform::WriteLe64(record, manifest.parts[i].size);
        std::copy(manifest.parts[i].sha256.begin(), manifest.parts[i].sha256.end(), record + 8);
    }
    return bytes;
}

PartExtent PartExtentOf(const PackageHeader& header, PackagePart part) {
    switch (part) {
    case PackagePart::Header:
        break;
    case PackagePart::OsArchive:
        return {header.FlashArchiveOffset(), header.FlashArchiveSize()};
    case PackagePart::AppArchive:
        return {header.AppArchiveOffset(), header.AppArchiveSize()};
    }
    return {0, PackageHeader::kSize};
}

std::optional<std::span<const uint8_t>> StoredPart(std::span<const uint8_t> package,
                                                   const PackageHeader& header, PackagePart part) {
    const PartExtent extent = PartExtentOf(header, part);
    if (extent.offset > package.size() || extent.size > package.size() - extent.offset) {
        return std::nullopt;
    }
    return package.subspan(static_cast<size_t>(extent.offset), static_cast<size_t>(extent.size));
}

uint64_t PackageDataEnd(const PackageHeader& header) {
    return std::max({uint64_t{PackageHeader::kSize},
                     PartExtentOf(header, PackagePart::OsArchive).End(),
                     PartExtentOf(header, PackagePart::AppArchive).End()});
}

BlockStatus ParseSignatureBlock(std::span<const uint8_t> block, uint64_t blockStart,
                                uint64_t expectedStart, SignatureBlock& out) {
    if (block.size() < kSignatureFooterSize) {
        return BlockStatus::Absent;
    }
    SignatureFooter footer;
    const BlockStatus status = ParseSignatureFooter(block.last(kSignatureFooterSize), footer);
    if (status != BlockStatus::Ok) {
        return status;
    }
    if (footer.blockSize > block.size()) {
        return BlockStatus::Damaged; // reaches before the start of the file
    }
    if (footer.blockSize != block.size() || blockStart != expectedStart) {
        return BlockStatus::Misplaced;
    }
    SignatureBlock parsed;
    parsed.start = blockStart;
    const std::span<const uint8_t> manifest = block.first(footer.manifestSize);
    if (!ParseManifest(manifest, parsed.manifest)) {
        return BlockStatus::Damaged;
    }
    parsed.manifestBytes.assign(manifest.begin(), manifest.end());
    for (uint32_t i = 0; i < footer.signatureCount; ++i) {
        const uint8_t* entry = &block[footer.manifestSize + i * kSignatureEntrySize];
        PackageSignature signature;
        std::copy_n(entry, kKeyIdSize, signature.keyId.begin());
        std::copy_n(entry + kKeyIdSize, kSignatureSize, signature.signature.begin());
        parsed.signatures.push_back(signature);
    }
    out = std::move(parsed);
    return BlockStatus::Ok;
}

BlockStatus ParseBlockAfterData(const PackageHeader& header, std::span<const uint8_t> afterData,
                                SignatureBlock& out) {
    const uint64_t dataEnd = PackageDataEnd(header);
    if (dataEnd > kAddressablePackageBytes || afterData.size() > kMaxSignatureBlockSize ||
        afterData.size() < kSignatureFooterSize) {
        return BlockStatus::Absent;
    }
    SignatureFooter footer;
    const BlockStatus status = ParseSignatureFooter(afterData.last(kSignatureFooterSize), footer);
    if (status != BlockStatus::Ok) {
        return status;
    }
    const uint64_t fileSize = dataEnd + afterData.size();
    if (footer.blockSize > fileSize - PackageHeader::kSize) {
        return BlockStatus::Damaged; // reaches into the header or before the file
    }
    if (footer.blockSize > afterData.size()) {
        return BlockStatus::Misplaced; // starts inside the archives
    }
    return ParseSignatureBlock(afterData.last(footer.blockSize), fileSize - footer.blockSize,
                               dataEnd, out);
}

BlockStatus ParsePackageSignature(std::span<const uint8_t> package, SignatureBlock& out) {
    if (package.size() < PackageHeader::kSize) {
        return BlockStatus::Absent;
    }
    PackageHeader header;
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    const uint64_t dataEnd = PackageDataEnd(header);
    std::span<const uint8_t> afterData;
    if (dataEnd < package.size()) {
        afterData = package.subspan(static_cast<size_t>(dataEnd));
        afterData = afterData.first(std::min<size_t>(afterData.size(), kBlockSearchSize));
    }
    return ParseBlockAfterData(header, afterData, out);
}

std::vector<uint8_t> SerializeSignatureBlock(std::span<const uint8_t> manifestBytes,
                                             std::span<const PackageSignature> signatures) {
    if (signatures.empty() || signatures.size() > kMaxPackageSignatures) {
        throw std::invalid_argument("a signature block holds 1 to 16 signatures");
    }
    std::vector<uint8_t> block(manifestBytes.begin(), manifestBytes.end());
    for (const PackageSignature& signature : signatures) {
        block.insert(block.end(), signature.keyId.begin(), signature.keyId.end());
        block.insert(block.end(), signature.signature.begin(), signature.signature.end());
    }
    std::array<uint8_t, kSignatureFooterSize> footer{};
    std::memcpy(footer.data(), kSignatureFooterMagic, sizeof(kSignatureFooterMagic) - 1);
    platform::WriteLe16(&footer[kFooterVersionAt], kSignatureFormatVersion);
    platform::WriteLe16(&footer[kFooterCountAt], static_cast<uint16_t>(signatures.size()));
    platform::WriteLe32(&footer[kFooterManifestSizeAt],
                        static_cast<uint32_t>(manifestBytes.size()));
    platform::WriteLe32(&footer[kFooterBlockSizeAt],
                        static_cast<uint32_t>(block.size() + kSignatureFooterSize));
    platform::WriteLe32(&footer[kFooterCrcAt], ZipCrc32(0, footer.data(), kFooterCrcAt));
    block.insert(block.end(), footer.begin(), footer.end());
    return block;
}

std::vector<uint8_t> SignedMessage(std::span<const uint8_t> manifestBytes) {
    std::vector<uint8_t> message(sizeof(kSignatureDomain) + manifestBytes.size());
    std::memcpy(message.data(), kSignatureDomain, sizeof(kSignatureDomain));
    std::copy(manifestBytes.begin(), manifestBytes.end(),
              message.begin() + sizeof(kSignatureDomain));
    return message;
}

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    crypto_hash_sha256_init(&state_->library);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Add(std::span<const uint8_t> bytes) {
    crypto_hash_sha256_update(&state_->library, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    crypto_hash_sha256_final(&state_->library, digest.data());
    return digest;
}

Sha256Digest ComputeSha256(std::span<const uint8_t> bytes) {
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

KeyId KeyIdOf(const PublicKey& key) {
    const Sha256Digest digest = ComputeSha256(key);
    KeyId id{};
    std::copy_n(digest.begin(), kKeyIdSize, id.begin());
    return id;
}

std::string KeyIdText(const KeyId& id) {
    return HexText(id);
}

bool VerifyPackageSignature(const PublicKey& key, std::span<const uint8_t> message,
                            const PackageSignatureBytes& signature) {
    // The library is set up before its first use, as it asks (asking again is
    // cheap); what cannot be checked is not trusted.
    if (sodium_init() < 0) {
        return false;
    }
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               key.data()) == 0;
}

std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

bool ParseHex(std::string_view text, std::span<uint8_t> out) {
    if (text.size() != out.size() * 2) {
        return false;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}
