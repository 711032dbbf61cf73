#include "package/PackageTrust.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

#include "archive/CCeFile.h"
#include "archive/ZipArchive.h"
#include "package/ApplicationPlan.h"
#include "package/ApplicationUpdate.h"
#include "package/UpgradeContext.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

constexpr char kRevokedWord[] = "revoked";
// The security version file: at most 20 digits and a line end.
constexpr int32_t kMaxVersionFileBytes = 64;
// Written beside a file, then renamed over it.
constexpr char16_t kNewFileSuffix[] = u".new";
// What a loaded archive's first two bytes become before it is opened.
constexpr uint8_t kArchiveStart[] = {0x50, 0x4B};

void MarkArchiveStart(std::span<uint8_t> archive) {
    std::copy_n(kArchiveStart, std::min(archive.size(), std::size(kArchiveStart)), archive.begin());
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// A line of the keys file: true with `key` filled, false for a line that is no key.
bool ParseKeyLine(std::string_view line, TrustedKey& key) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 2 || words.size() > 3 || !ParseHex(words[0], key.id) ||
        !ParseHex(words[1], key.key) || KeyIdOf(key.key) != key.id) {
        return false;
    }
    if (words.size() == 3 && words[2] != kRevokedWord) {
        return false;
    }
    key.state = words.size() == 3 ? KeyState::Revoked : KeyState::Trusted;
    return true;
}

// The whole of a small file, or empty when it is missing, unreadable or larger
// than `limit`. `present` tells a missing file from the rest.
std::optional<std::string> ReadSmallFile(const std::u16string& path, int32_t limit, bool& present) {
    present = platform::GetFileAttributes(path.c_str()) != platform::kInvalidFileAttributes;
    CCeFile file;
    if (!present || file.Open(path.c_str(), u"rb") == 0) {
        return std::nullopt;
    }
    FileCloser closer(file);
    const int32_t size = file.GetSize();
    if (size < 0 || size > limit) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && file.Read(text.data(), 1, size) != size) {
        return std::nullopt;
    }
    return text;
}

// `text` as the file `path`, through a new file renamed over it, so that a cut
// leaves the old content or the new one.
bool WriteFileWhole(const std::u16string& path, std::string_view text) {
    const std::u16string temporary = path + kNewFileSuffix;
    const platform::Handle file =
        platform::CreateFileForWrite(temporary.c_str(), platform::kFileAttributeNormal);
    if (!platform::IsOpenHandle(file)) {
        return false;
    }
    uint32_t written = 0;
    const bool wrote =
        platform::WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), &written) &&
        written == text.size();
    const bool closed = platform::CloseHandle(file);
    if (!wrote || !closed) {
        platform::DeleteFile(temporary.c_str());
        return false;
    }
    platform::SetFileAttributes(path.c_str(), platform::kFileAttributeArchive);
    return platform::MoveFileReplacing(temporary.c_str(), path.c_str());
}

// Writes `text` unless the file already holds exactly that.
bool EnsureFileHolds(const std::u16string& path, const std::string& text) {
    bool present = false;
    const std::optional<std::string> current =
        ReadSmallFile(path, static_cast<int32_t>(kMaxTrustedKeysBytes), present);
    return (current && *current == text) || WriteFileWhole(path, text);
}

void LogRefusal(const TrustVerdict& verdict) {
    platform::DebugPrintf(u"Package refused : %hs\r\n", TrustVerdictText(verdict).c_str());
}

bool Refuse(UpgradeContext& context, const TrustVerdict& verdict) {
    LogRefusal(verdict);
    context.ShowFailure(MessageText::UpgradeFileBadSignature);
    return false;
}

bool Refuse(UpgradeContext& context, TrustRefusal refusal, PackagePart part = PackagePart::Header) {
    return Refuse(context, TrustVerdict{refusal, part, {}});
}

// The signature block of the open package, read where its data ends: at most
// kBlockSearchSize bytes from there, the count the read returns telling where
// the file ends. No position beyond what the device addresses, and no file
// length, which the 32-bit file object cannot give beyond 2 GiB.
BlockStatus ReadSignatureBlock(CCeFile& package, const PackageHeader& header,
                               SignatureBlock& block) {
    const uint64_t dataEnd = PackageDataEnd(header);
    std::vector<uint8_t> afterData(kBlockSearchSize);
    int32_t read = 0;
    if (dataEnd <= kAddressablePackageBytes &&
        package.Seek(static_cast<int32_t>(dataEnd), 0) != 0) {
        read = package.Read(afterData.data(), 1, static_cast<int32_t>(afterData.size()));
    }
    afterData.resize(static_cast<size_t>(std::max(read, 0)));
    return ParseBlockAfterData(header, afterData, block);
}

// The application archive as the package stores it, as the installer finds the
// package; empty when the file does not hold it whole.
std::optional<std::vector<uint8_t>> ReadStoredApplicationArchive(const PackageHeader& header) {
    CCeFile package;
    if (package.Open(kPackagePath, u"rb") == 0 && package.Open(kPackageAlternatePath, u"rb") == 0) {
        return std::nullopt;
    }
    FileCloser closer(package);
    const PartExtent extent = PartExtentOf(header, PackagePart::AppArchive);
    if (!PackageHoldsArchive(package, extent.offset, extent.size)) {
        return std::nullopt;
    }
    std::vector<uint8_t> archive;
    try {
        archive.resize(static_cast<size_t>(extent.size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const auto length = static_cast<int32_t>(extent.size);
    if (package.Seek(static_cast<int32_t>(extent.offset), 0) == 0 ||
        package.Read(archive.data(), 1, length) != length) {
        return std::nullopt;
    }
    return archive;
}

// Upper-cased components of a path below the application folder, as the file
// system resolves them: no empty or "." components, no trailing dots or spaces.
std::vector<std::u16string> ResolvedComponents(std::u16string_view path) {
    std::vector<std::u16string> components;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            continue;
        }
        std::u16string component(path.substr(start, i - start));
        while (!component.empty() && (component.back() == u'.' || component.back() == u' ')) {
            component.pop_back();
        }
        for (char16_t& c : component) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - 0x20);
            }
        }
        if (!component.empty()) {
            components.push_back(std::move(component));
        }
        start = i + 1;
    }
    return components;
}

bool LiesAtOrBelow(const std::vector<std::u16string>& path, std::u16string_view file) {
    const std::vector<std::u16string> target = ResolvedComponents(file);
    return path.size() >= target.size() && std::equal(target.begin(), target.end(), path.begin());
}

} // namespace

std::u16string TrustedKeysPath() {
    return std::u16string(kApplicationBaseFolder) + u"\\" + kTrustedKeysRelativePath;
}

std::u16string SecurityVersionPath() {
    return std::u16string(kApplicationBaseFolder) + u"\\" + kSecurityVersionRelativePath;
}

std::string TrustedKeysEntryName() {
    std::u16string name = std::u16string(kApplicationEntryPrefix) + kTrustedKeysRelativePath;
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return platform::Utf16ToUtf8(name);
}

const TrustedKey* TrustedKeys::Find(const KeyId& id) const {
    const auto found =
        std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.id == id; });
    return found != keys.end() ? &*found : nullptr;
}

bool TrustedKeys::HasUsableKey() const {
    return std::any_of(keys.begin(), keys.end(),
                       [](const TrustedKey& k) { return k.state == KeyState::Trusted; });
}

TrustedKeys ParseTrustedKeys(std::string_view text) {
    TrustedKeys keys;
    uint32_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const std::vector<std::string_view> words = Words(line);
        if (words.empty() || words[0].front() == '#') {
            continue;
        }
        TrustedKey key;
        if (!ParseKeyLine(line, key)) {
            keys.badLines.push_back(number);
            continue;
        }
        // A key named twice counts as revoked when either line says so.
        const auto known = std::find_if(keys.keys.begin(), keys.keys.end(),
                                        [&](const TrustedKey& k) { return k.id == key.id; });
        if (known == keys.keys.end()) {
            keys.keys.push_back(key);
        } else if (key.state == KeyState::Revoked) {
            known->state = KeyState::Revoked;
        }
    }
    return keys;
}

std::string TrustedKeyLine(const PublicKey& key, KeyState state) {
    std::string line = KeyIdText(KeyIdOf(key)) + " " + HexText(key);
    if (state == KeyState::Revoked) {
        line += std::string(" ") + kRevokedWord;
    }
    return line + "\n";
}

std::optional<uint64_t> ParseSecurityVersion(std::string_view text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string SecurityVersionText(uint64_t version) {
    return std::to_string(version) + "\n";
}

std::string TrustVerdictText(const TrustVerdict& verdict) {
    if (!verdict.refusal) {
        return "signed by trusted key " + KeyIdText(verdict.signer);
    }
    switch (*verdict.refusal) {
    case TrustRefusal::Unsigned:
        return "unsigned package";
    case TrustRefusal::BlockDamaged:
        return "signature block damaged";
    case TrustRefusal::BlockUnknownFormat:
        return "signature block of an unknown format";
    case TrustRefusal::BlockMisplaced:
        return "signature block not right after the archives";
    case TrustRefusal::NoTrustedKey:
        return "no trusted key on the device";
    case TrustRefusal::KeysFileUnreadable:
        return "the trusted keys file cannot be read";
    case TrustRefusal::VersionFileUnreadable:
        return "the stored security version cannot be read";
    case TrustRefusal::BadSignature:
        return "bad signature";
    case TrustRefusal::UnknownKey:
        return "signed by an unknown key";
    case TrustRefusal::RevokedKey:
        return "signed by a revoked key";
    case TrustRefusal::WrongProduct:
        return std::string("made for another product than ") + kDeviceProduct;
    case TrustRefusal::OlderSecurityVersion:
        return "older security version";
    case TrustRefusal::HashMismatch:
        return std::string("hash mismatch of the ") + PackagePartName(verdict.part);
    case TrustRefusal::CarriedKeysDamaged:
        return "the keys file it carries is damaged";
    case TrustRefusal::LeavesNoKey:
        return "the keys file it carries leaves no trusted key";
    }
    return "refused";
}

TrustVerdict JudgeSignatureBlock(BlockStatus status, const SignatureBlock& block,
                                 const PackageHeader& header, const TrustedKeys& keys,
                                 uint64_t storedVersion, std::string_view product) {
    TrustVerdict verdict;
    switch (status) {
    case BlockStatus::Ok:
        break;
    case BlockStatus::Absent:
        verdict.refusal = TrustRefusal::Unsigned;
        return verdict;
    case BlockStatus::Damaged:
        verdict.refusal = TrustRefusal::BlockDamaged;
        return verdict;
    case BlockStatus::UnknownFormat:
        verdict.refusal = TrustRefusal::BlockUnknownFormat;
        return verdict;
    case BlockStatus::Misplaced:
        verdict.refusal = TrustRefusal::BlockMisplaced;
        return verdict;
    }
    if (!keys.HasUsableKey()) {
        verdict.refusal = TrustRefusal::NoTrustedKey;
        return verdict;
    }
    // The best any signature achieves: accepted, else a trusted key's bad
    // signature, else a revoked key, else only unknown keys.
    const std::vector<uint8_t> message = SignedMessage(block.manifestBytes);
    bool accepted = false;
    bool bad = false;
    bool revoked = false;
    for (const PackageSignature& signature : block.signatures) {
        const TrustedKey* key = keys.Find(signature.keyId);
        if (key == nullptr) {
            continue;
        }
        if (key->state == KeyState::Revoked) {
            revoked = true;
        } else if (VerifyPackageSignature(key->key, message, signature.signature)) {
            accepted = true;
            verdict.signer = key->id;
            break;
        } else {
            bad = true;
        }
    }
    if (!accepted) {
        verdict.refusal = bad       ? TrustRefusal::BadSignature
                          : revoked ? TrustRefusal::RevokedKey
                                    : TrustRefusal::UnknownKey;
        return verdict;
    }
    const PackageManifest& manifest = block.manifest;
    if (!PartMatches(manifest, PackagePart::Header, header.bytes)) {
        verdict.refusal = TrustRefusal::HashMismatch;
        verdict.part = PackagePart::Header;
    } else if (manifest.Part(PackagePart::OsArchive).size !=
               PartExtentOf(header, PackagePart::OsArchive).size) {
        verdict.refusal = TrustRefusal::HashMismatch;
        verdict.part = PackagePart::OsArchive;
    } else if (manifest.Part(PackagePart::AppArchive).size !=
               PartExtentOf(header, PackagePart::AppArchive).size) {
        verdict.refusal = TrustRefusal::HashMismatch;
        verdict.part = PackagePart::AppArchive;
    } else if (manifest.product != product) {
        verdict.refusal = TrustRefusal::WrongProduct;
    } else if (manifest.securityVersion < storedVersion) {
        verdict.refusal = TrustRefusal::OlderSecurityVersion;
    }
    return verdict;
}

bool PartMatches(const PackageManifest& manifest, PackagePart part,
                 std::span<const uint8_t> asStored) {
    const PartDigest& digest = manifest.Part(part);
    return digest.size == asStored.size() && digest.sha256 == ComputeSha256(asStored);
}

CarriedKeys FindCarriedKeys(ZipArchive* archive) {
    CarriedKeys carried;
    ZipEntry summary;
    if (archive == nullptr || ZipArchive::GetEntry(archive, -1, &summary) != ZipStatus::Ok) {
        return carried;
    }
    std::vector<ApplicationEntry> entries;
    for (int32_t i = 0; i < summary.index; ++i) {
        ZipEntry entry;
        if (ZipArchive::GetEntry(archive, i, &entry) != ZipStatus::Ok) {
            return {CarriedKeys::Status::Damaged, {}};
        }
        entries.push_back({std::u16string(ZipEntryName(entry)), entry.attributes,
                           entry.uncompressedSize, entry.nameCut});
    }
    // The keys file the installation would write, as the installer plans it.
    const ApplicationPlan plan = PlanApplication(entries);
    const std::vector<std::u16string> keysPath = ResolvedComponents(kTrustedKeysRelativePath);
    int32_t found = -1;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedEntry& planned = plan.entries[i];
        if (planned.use != EntryUse::File && planned.use != EntryUse::Folder) {
            continue;
        }
        const std::vector<std::u16string> path = ResolvedComponents(planned.path);
        if (!LiesAtOrBelow(path, kTrustedKeysRelativePath)) {
            continue;
        }
        // The file itself, once: a folder, or anything below it, would make
        // the keys file something else.
        if (found >= 0 || planned.use != EntryUse::File || path.size() != keysPath.size() ||
            entries[i].size > kMaxTrustedKeysBytes) {
            return {CarriedKeys::Status::Damaged, {}};
        }
        found = static_cast<int32_t>(i);
        carried.text.assign(entries[i].size, '\0');
    }
    if (found < 0) {
        return carried;
    }
    // One piece: the buffer holds the whole entry and one byte more, so that
    // an entry longer than its record says is caught.
    std::vector<uint8_t> buffer(carried.text.size() + 1);
    if (ZipArchive::ExtractToMemory(archive, found, buffer.data(),
                                    static_cast<uint32_t>(buffer.size())) != ZipStatus::Ok) {
        return {CarriedKeys::Status::Damaged, {}};
    }
    std::copy_n(buffer.begin(), carried.text.size(), carried.text.begin());
    carried.status = CarriedKeys::Status::Found;
    return carried;
}

std::optional<TrustRefusal> JudgeCarriedKeys(const CarriedKeys& carried) {
    if (carried.status == CarriedKeys::Status::None) {
        return std::nullopt;
    }
    if (carried.status == CarriedKeys::Status::Damaged) {
        return TrustRefusal::CarriedKeysDamaged;
    }
    const TrustedKeys keys = ParseTrustedKeys(carried.text);
    if (!keys.badLines.empty()) {
        return TrustRefusal::CarriedKeysDamaged;
    }
    if (!keys.HasUsableKey()) {
        return TrustRefusal::LeavesNoKey;
    }
    return std::nullopt;
}

bool IsDeviceTrustPath(std::u16string_view relative) {
    const std::vector<std::u16string> path = ResolvedComponents(relative);
    return LiesAtOrBelow(path, kTrustedKeysRelativePath) ||
           LiesAtOrBelow(path, kSecurityVersionRelativePath);
}

bool CheckPackageTrust(UpgradeContext& context, const PackageHeader& header) {
    PackageTrust trust;
    bool present = false;
    const std::optional<std::string> keysText =
        ReadSmallFile(TrustedKeysPath(), static_cast<int32_t>(kMaxTrustedKeysBytes), present);
    if (!present) {
        platform::DebugPrintf(u"Package signature not checked : no trusted keys on the device\r\n");
        context.trust = trust;
        return true;
    }
    if (!keysText) {
        return Refuse(context, TrustRefusal::KeysFileUnreadable);
    }
    const TrustedKeys keys = ParseTrustedKeys(*keysText);
    for (const uint32_t line : keys.badLines) {
        platform::DebugPrintf(u"Trusted keys : line %u is no key\r\n", line);
    }
    const std::optional<std::string> versionText =
        ReadSmallFile(SecurityVersionPath(), kMaxVersionFileBytes, present);
    std::optional<uint64_t> stored = present ? std::nullopt : std::optional<uint64_t>(0);
    if (versionText) {
        stored = ParseSecurityVersion(*versionText);
    }
    if (!stored) {
        return Refuse(context, TrustRefusal::VersionFileUnreadable);
    }

    SignatureBlock block;
    BlockStatus status = BlockStatus::Absent;
    {
        CCeFile package;
        if (package.Open(kPackagePath, u"rb") != 0) {
            FileCloser closer(package);
            status = ReadSignatureBlock(package, header, block);
        }
    }
    const TrustVerdict verdict = JudgeSignatureBlock(status, block, header, keys, *stored);
    if (!verdict.Accepted()) {
        return Refuse(context, verdict);
    }
    platform::DebugPrintf(u"Package signed by key %hs : product %hs, security version %llu\r\n",
                          KeyIdText(verdict.signer).c_str(), block.manifest.product.c_str(),
                          static_cast<unsigned long long>(block.manifest.securityVersion));
    trust.enforced = true;
    trust.manifest = block.manifest;
    trust.storedVersion = *stored;
    trust.keysText = *keysText;
    context.trust = std::move(trust);
    return true;
}

bool CheckApplicationArchiveAhead(UpgradeContext& context) {
    if (!context.trust.enforced || (context.updateKind & kUpdateKindApplication) == 0) {
        return true;
    }
    std::optional<std::vector<uint8_t>> archive = ReadStoredApplicationArchive(context.header);
    if (!archive || !PartMatches(context.trust.manifest, PackagePart::AppArchive, *archive)) {
        return Refuse(context, TrustRefusal::HashMismatch, PackagePart::AppArchive);
    }
    MarkArchiveStart(*archive);
    const ZipArchivePtr zip(ZipArchive::OpenFromMemory(
        archive->data(), static_cast<uint32_t>(archive->size()), nullptr));
    const CarriedKeys carried = FindCarriedKeys(zip.get());
    if (const std::optional<TrustRefusal> refusal = JudgeCarriedKeys(carried)) {
        return Refuse(context, *refusal);
    }
    if (carried.status == CarriedKeys::Status::Found) {
        context.trust.carriedKeys = carried.text;
    }
    return true;
}

bool AcceptLoadedArchive(UpgradeContext& context, PackagePart part, std::span<uint8_t> archive) {
    if (context.trust.enforced && !PartMatches(context.trust.manifest, part, archive)) {
        return Refuse(context, TrustRefusal::HashMismatch, part);
    }
    MarkArchiveStart(archive);
    return true;
}

bool KeptForTrustCommit(const UpgradeContext& context, std::u16string_view relative) {
    return context.trust.enforced && IsDeviceTrustPath(relative);
}

bool CommitPackageTrust(UpgradeContext& context) {
    const PackageTrust& trust = context.trust;
    if (!trust.enforced) {
        return true;
    }
    // The version first: a cut before the keys file leaves the old keys, which
    // still take this package again.
    const uint64_t version = std::max(trust.storedVersion, trust.manifest.securityVersion);
    const std::string& keys = trust.carriedKeys ? *trust.carriedKeys : trust.keysText;
    if (!EnsureFileHolds(SecurityVersionPath(), SecurityVersionText(version))) {
        platform::DebugPrintf(u"Security version %llu cannot be stored : %d\r\n",
                              static_cast<unsigned long long>(version),
                              static_cast<int>(platform::GetLastError()));
        context.ShowFailure(MessageText::UpgradeFail);
        return false;
    }
    if (!EnsureFileHolds(TrustedKeysPath(), keys)) {
        platform::DebugPrintf(u"Trusted keys cannot be stored : %d\r\n",
                              static_cast<int>(platform::GetLastError()));
        context.ShowFailure(MessageText::UpgradeFail);
        return false;
    }
    if (trust.carriedKeys) {
        platform::DebugPrintf(u"Trusted keys replaced by the package's\r\n");
    }
    return true;
}
