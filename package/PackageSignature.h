// The signature block of a firmware package: a manifest of what the package
// holds and the signatures over it, appended after the last archive and found
// from a fixed footer at the very end of the file. The device reads the header
// and the archives at their offsets and nothing else, so a package with a block
// reads as before on a device that knows nothing of signatures.
//
//   [78-byte header][...][OS archive][application archive][manifest]
//   [signature 1]...[signature N][footer]
//
// All integers are unsigned little-endian. Every signature is Ed25519 over
// kSignatureDomain (its terminating NUL included) followed by the manifest's
// bytes, so that any Ed25519 verifier can check it. The hashes are SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/PackageHeader.h"

inline constexpr uint16_t kSignatureFormatVersion = 1;

// The footer: the last kSignatureFooterSize bytes of a signed package.
//   0  8  magic "QXPKGSIG"
//   8  2  format version (1)
//  10  2  signature count (1..kMaxPackageSignatures)
//  12  4  manifest length (kManifestSize in format 1)
//  16  4  block length: manifest + signatures + footer
//  20  4  CRC-32 of bytes 0..19
inline constexpr char kSignatureFooterMagic[] = "QXPKGSIG";
inline constexpr uint32_t kSignatureFooterSize = 24;
inline constexpr uint32_t kMaxPackageSignatures = 16;

// One signature: the signer's key identifier, then the Ed25519 signature.
inline constexpr uint32_t kKeyIdSize = 8;
inline constexpr uint32_t kPublicKeySize = 32;
inline constexpr uint32_t kSignatureSize = 64;
inline constexpr uint32_t kSignatureEntrySize = kKeyIdSize + kSignatureSize;

// What every signature signs first, NUL included: a signature made for
// anything else can never pass for one over a manifest.
inline constexpr char kSignatureDomain[] = "qxupgrader package manifest v1";

// The manifest of format 1, kManifestSize bytes:
//   0   4  magic "QXMF"
//   4   2  format version (1)
//   6   2  zero
//   8   8  security version
//  16  32  product identifier: printable ASCII, zero-filled
//  48  32  display version: UTF-8, zero-filled
//  80  40  the 78 header bytes: size (8), SHA-256 (32)
// 120  40  the OS archive as stored: size, SHA-256
// 160  40  the application archive as stored: size, SHA-256
inline constexpr char kManifestMagic[] = "QXMF";
inline constexpr uint32_t kManifestSize = 200;
inline constexpr uint32_t kManifestTextSize = 32;
inline constexpr uint32_t kSha256Size = 32;

using Sha256Digest = std::array<uint8_t, kSha256Size>;
using KeyId = std::array<uint8_t, kKeyIdSize>;
using PublicKey = std::array<uint8_t, kPublicKeySize>;
using PackageSignatureBytes = std::array<uint8_t, kSignatureSize>;
using SigningSeed = std::array<uint8_t, 32>;

// The parts of a package the manifest covers, in manifest order.
enum class PackagePart { Header = 0, OsArchive = 1, AppArchive = 2 };
inline constexpr size_t kPackagePartCount = 3;
// "header", "OS archive", "application archive".
const char* PackagePartName(PackagePart part);

struct PartDigest {
    uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const PartDigest&) const = default;
};

struct PackageManifest {
    uint64_t securityVersion = 0;
    std::string product;        // 1..32 printable ASCII characters
    std::string displayVersion; // 0..32 bytes of UTF-8
    std::array<PartDigest, kPackagePartCount> parts{};

    PartDigest& Part(PackagePart part) { return parts[static_cast<size_t>(part)]; }
    const PartDigest& Part(PackagePart part) const { return parts[static_cast<size_t>(part)]; }
    bool operator==(const PackageManifest&) const = default;
};

struct PackageSignature {
    KeyId keyId{};
    PackageSignatureBytes signature{};
};

// A parsed block; `manifestBytes` are what the signatures sign (after the domain).
struct SignatureBlock {
    uint64_t start = 0; // file offset of the manifest
    std::vector<uint8_t> manifestBytes;
    PackageManifest manifest;
    std::vector<PackageSignature> signatures;
};

enum class BlockStatus {
    Ok,
    Absent,        // no footer magic at the end: an unsigned package
    Damaged,       // footer checksum, lengths, or a manifest that breaks its format
    UnknownFormat, // a format version this system does not know
    Misplaced,     // the block does not start where the archives end (a second block, extra bytes)
};
// "signature block damaged" and so on, for messages.
const char* BlockStatusText(BlockStatus status);

// The footer's fields once its magic and checksum hold.
struct SignatureFooter {
    uint16_t formatVersion = 0;
    uint16_t signatureCount = 0;
    uint32_t manifestSize = 0;
    uint32_t blockSize = 0;
};
BlockStatus ParseSignatureFooter(std::span<const uint8_t> footer, SignatureFooter& out);

// Parses the manifest of format 1; false for any field outside its rules.
[[nodiscard]] bool ParseManifest(std::span<const uint8_t> bytes, PackageManifest& out);
std::vector<uint8_t> SerializeManifest(const PackageManifest& manifest);

// Where the package's data ends, and so where a block must start: the end of
// the header or of the later archive, at the offsets the device reads.
uint64_t PackageDataEnd(const PackageHeader& header);

// Parses `block`, the bytes from the block's start to the end of the file
// (footer included), and checks it starts at `expectedStart`.
BlockStatus ParseSignatureBlock(std::span<const uint8_t> block, uint64_t blockStart,
                                uint64_t expectedStart, SignatureBlock& out);
// Finds and parses the block of a whole package in memory.
BlockStatus ParsePackageSignature(std::span<const uint8_t> package, SignatureBlock& out);

// Manifest + signatures + footer, ready to append after the archives.
std::vector<uint8_t> SerializeSignatureBlock(std::span<const uint8_t> manifestBytes,
                                             std::span<const PackageSignature> signatures);

// The domain followed by the manifest: the bytes a signer signs.
std::vector<uint8_t> SignedMessage(std::span<const uint8_t> manifestBytes);

// SHA-256 over bytes given in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Add(std::span<const uint8_t> bytes);
    Sha256Digest Finish();

private:
    struct State; // the library's, kept out of this header
    std::unique_ptr<State> state_;
};
Sha256Digest ComputeSha256(std::span<const uint8_t> bytes);

// The identifier of a key: the first 8 bytes of the SHA-256 of its 32 bytes.
KeyId KeyIdOf(const PublicKey& key);
// 16 lower-case hex digits.
std::string KeyIdText(const KeyId& id);

// Ed25519 through the library; false for a key the library refuses.
[[nodiscard]] bool VerifyPackageSignature(const PublicKey& key, std::span<const uint8_t> message,
                                          const PackageSignatureBytes& signature);
PublicKey PublicKeyOfSeed(const SigningSeed& seed);
PackageSignatureBytes SignWithSeed(const SigningSeed& seed, std::span<const uint8_t> message);
// A fresh random seed from the system's generator.
SigningSeed RandomSigningSeed();

// Lower-case hex of bytes, and its reverse (exactly 2 * size digits).
std::string HexText(std::span<const uint8_t> bytes);
[[nodiscard]] bool ParseHex(std::string_view text, std::span<uint8_t> out);
