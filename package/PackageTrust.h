// What a device trusts: the keys file on its flash file system, the highest
// security version it has installed, and the judgement of a package's
// signature block against both. A device without the keys file checks nothing
// (a signature block is ignored); with it, only a package signed by one of its
// keys that is not revoked, for its product, at or above the stored security
// version, and whose bytes match the signed manifest is installed.
//
// The keys file: one key a line, "<key id> <public key>[ revoked]", the
// identifier as 16 hex digits (KeyIdOf the key), the Ed25519 public key as 64;
// '#' starts a comment line, blank lines are left alone. The security version
// file: the number in decimal, one line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/PackageHeader.h"
#include "package/PackageSignature.h"

class UpgradeContext;
class ZipArchive;

// The two files, as paths below the application folder "\NAND Flash" (which is
// where a package's "Application Data/" entries go).
inline constexpr char16_t kTrustedKeysRelativePath[] = u"QX40\\trusted_keys.txt";
inline constexpr char16_t kSecurityVersionRelativePath[] = u"QX40\\security_version.txt";
std::u16string TrustedKeysPath();     // "\NAND Flash\QX40\trusted_keys.txt"
std::u16string SecurityVersionPath(); // "\NAND Flash\QX40\security_version.txt"
// The keys file's entry in an application archive.
std::string TrustedKeysEntryName(); // "Application Data/QX40/trusted_keys.txt"

// The product this device installs packages for.
inline constexpr char kDeviceProduct[] = "QX40";
// A keys file larger than this is damaged (each line is some 90 bytes).
inline constexpr uint32_t kMaxTrustedKeysBytes = 64 * 1024;

enum class KeyState { Trusted, Revoked };

struct TrustedKey {
    KeyId id{};
    PublicKey key{};
    KeyState state = KeyState::Trusted;
};

struct TrustedKeys {
    std::vector<TrustedKey> keys;
    std::vector<uint32_t> badLines; // numbers (from 1) of lines that are no key

    const TrustedKey* Find(const KeyId& id) const;
    bool HasUsableKey() const; // one that is not revoked
};
TrustedKeys ParseTrustedKeys(std::string_view text);
// The keys file's line for a key, line end included.
std::string TrustedKeyLine(const PublicKey& key, KeyState state);

// Digits only, with an optional line end; empty when it is anything else.
std::optional<uint64_t> ParseSecurityVersion(std::string_view text);
std::string SecurityVersionText(uint64_t version); // "7\n"

// Why a device with keys refuses a package; each has its own log line.
enum class TrustRefusal {
    Unsigned,
    BlockDamaged,
    BlockUnknownFormat,
    BlockMisplaced,
    NoTrustedKey, // the device's keys file holds no key that is not revoked
    KeysFileUnreadable,
    VersionFileUnreadable,
    BadSignature, // a trusted key's signature that does not verify
    UnknownKey,
    RevokedKey,
    WrongProduct,
    OlderSecurityVersion,
    HashMismatch,       // of Verdict::part
    CarriedKeysDamaged, // the keys file the package carries is no keys file
    LeavesNoKey,        // the keys file the package carries has no usable key
};

struct TrustVerdict {
    std::optional<TrustRefusal> refusal;    // none: accepted
    PackagePart part = PackagePart::Header; // for HashMismatch
    KeyId signer{};                         // the key whose signature was accepted

    bool Accepted() const { return !refusal; }
};
// "unsigned package", "hash mismatch of the OS archive", ... (ASCII).
std::string TrustVerdictText(const TrustVerdict& verdict);

// The header check's part: the block (as parsed, with its status) against the
// header bytes as read, the keys, the stored security version and the product.
TrustVerdict JudgeSignatureBlock(BlockStatus status, const SignatureBlock& block,
                                 const PackageHeader& header, const TrustedKeys& keys,
                                 uint64_t storedVersion, std::string_view product = kDeviceProduct);

// Whether `asStored` (an archive as the package stores it) is what the manifest names.
bool PartMatches(const PackageManifest& manifest, PackagePart part,
                 std::span<const uint8_t> asStored);

// The keys file an application archive carries for the device.
struct CarriedKeys {
    enum class Status { None, Found, Damaged } status = Status::None;
    std::string text;
};
CarriedKeys FindCarriedKeys(ZipArchive* archive);
// The judgement of carried keys: none, or a keys file with no bad line and a usable key.
std::optional<TrustRefusal> JudgeCarriedKeys(const CarriedKeys& carried);

// Whether an application file's path below "\NAND Flash" (after the entry
// prefix) names one of the two files of this header, or lies below them.
// Letter case, doubled separators, "." and the trailing dots and spaces that
// Windows file systems drop are looked through.
bool IsDeviceTrustPath(std::u16string_view relative);

// This run's trust, as the header check established it.
struct PackageTrust {
    bool enforced = false;
    PackageManifest manifest; // the signed manifest (enforced only)
    uint64_t storedVersion = 0;
    std::string keysText;                   // the keys file as read
    std::optional<std::string> carriedKeys; // the package's keys file, once checked
};

// The device's steps. Each logs its refusal ("Package refused : ...") and shows
// the UpgradeFileBadSignature panel before returning false.

// With the header check, before the first write of the run: reads the keys
// file and the stored version, then the package's signature block.
[[nodiscard]] bool CheckPackageTrust(UpgradeContext& context, const PackageHeader& header);
// Before the first step: the application archive read and checked against the
// manifest, and the keys file it carries judged.
[[nodiscard]] bool CheckApplicationArchiveAhead(UpgradeContext& context);
// For an archive just loaded into memory, before it is opened: checked against
// the manifest, then its first two bytes made "PK" (the package writer may
// store any two bytes there; the signed hash covers them as stored).
[[nodiscard]] bool AcceptLoadedArchive(UpgradeContext& context, PackagePart part,
                                       std::span<uint8_t> archive);
// Whether the installer leaves this application file to CommitPackageTrust.
bool KeptForTrustCommit(const UpgradeContext& context, std::u16string_view relative);
// After the whole run succeeded: the stored security version raised, the
// carried keys file (or the one read) put in place. False (shown) when a file
// cannot be written.
[[nodiscard]] bool CommitPackageTrust(UpgradeContext& context);
