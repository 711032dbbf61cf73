#include "tools/fwpack/lib/SignatureReport.h"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/ZipArchive.h"
#include "package/PackageHeader.h"

namespace fwpack {
namespace {

// The stored bytes of a part, or empty when the file does not hold them.
std::optional<std::span<const uint8_t>> Stored(std::span<const uint8_t> package,
                                               const PackageHeader& header, PackagePart part) {
    uint64_t offset = 0;
    uint64_t size = PackageHeader::kSize;
    if (part == PackagePart::OsArchive) {
        offset = header.FlashArchiveOffset();
        size = header.FlashArchiveSize();
    } else if (part == PackagePart::AppArchive) {
        offset = header.AppArchiveOffset();
        size = header.AppArchiveSize();
    }
    if (offset > package.size() || size > package.size() - offset) {
        return std::nullopt;
    }
    return package.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

CarriedKeys KeysCarriedBy(std::span<const uint8_t> appArchive) {
    std::vector<uint8_t> copy(appArchive.begin(), appArchive.end());
    if (copy.size() >= 2) {
        copy[0] = 0x50;
        copy[1] = 0x4B;
    }
    const ZipArchivePtr archive(
        ZipArchive::OpenFromMemory(copy.data(), static_cast<uint32_t>(copy.size()), nullptr));
    return FindCarriedKeys(archive.get());
}

const PackagePart kParts[] = {PackagePart::Header, PackagePart::OsArchive, PackagePart::AppArchive};

} // namespace

bool SignatureReport::HashesMatch() const {
    return std::all_of(matches.begin(), matches.end(), [](bool m) { return m; });
}

bool SignatureReport::Sound() const {
    if (status == BlockStatus::Absent) {
        return true;
    }
    return status == BlockStatus::Ok && HashesMatch() && !JudgeCarriedKeys(carried);
}

SignatureReport InspectSignature(std::span<const uint8_t> package, const TrustedKeys* keys) {
    SignatureReport report;
    if (package.size() < PackageHeader::kSize) {
        return report;
    }
    PackageHeader header;
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    report.status = ParsePackageSignature(package, report.block);
    if (report.status == BlockStatus::Ok) {
        for (const PackagePart part : kParts) {
            const auto stored = Stored(package, header, part);
            report.matches[static_cast<size_t>(part)] =
                stored && PartMatches(report.block.manifest, part, *stored);
        }
    }
    if (const auto app = Stored(package, header, PackagePart::AppArchive);
        app && header.AppArchiveSize() > kEmptyZipSize) {
        report.carried = KeysCarriedBy(*app);
    }
    if (keys == nullptr) {
        return report;
    }
    TrustVerdict verdict = JudgeSignatureBlock(report.status, report.block, header, *keys, 0);
    if (verdict.Accepted()) {
        for (const PackagePart part : kParts) {
            if (!report.matches[static_cast<size_t>(part)]) {
                verdict.refusal = TrustRefusal::HashMismatch;
                verdict.part = part;
                break;
            }
        }
    }
    if (verdict.Accepted()) {
        verdict.refusal = JudgeCarriedKeys(report.carried);
    }
    report.verdict = verdict;
    return report;
}

SignatureReport InspectSignature(tools::PackageBytes& package, const TrustedKeys* keys) {
    constexpr uint64_t kLargestBlock = kManifestSize +
                                       uint64_t{kMaxPackageSignatures} * kSignatureEntrySize +
                                       kSignatureFooterSize;
    const uint64_t size = package.Size();
    std::vector<uint8_t> bytes;
    if (size <= kAddressablePackageBytes + kLargestBlock) {
        bytes.resize(static_cast<size_t>(size));
        return package.Read(0, bytes) ? InspectSignature(bytes, keys) : SignatureReport{};
    }
    // The parts the manifest covers, then the file's own footer when it has
    // one (its block cannot start where those end) or a tail that is none.
    PackageHeader header;
    if (!package.Read(0, header.bytes)) {
        return {};
    }
    bytes.resize(
        static_cast<size_t>(std::min<uint64_t>(PackageDataEnd(header), kAddressablePackageBytes)));
    std::array<uint8_t, kSignatureFooterSize> footer{};
    if (!package.Read(0, bytes) || !package.Read(size - footer.size(), footer)) {
        return {};
    }
    SignatureFooter fields;
    if (ParseSignatureFooter(footer, fields) == BlockStatus::Absent) {
        footer.fill(0);
    }
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    return InspectSignature(bytes, keys);
}

std::string FormatSignatureReport(const SignatureReport& report) {
    std::string out = "signature block: ";
    if (report.status == BlockStatus::Absent) {
        out += "none (unsigned: a device with trusted keys refuses it)\n";
    } else if (report.status != BlockStatus::Ok) {
        out += std::string(BlockStatusText(report.status)) + "\n";
    } else {
        const PackageManifest& manifest = report.block.manifest;
        out += std::to_string(report.block.signatures.size()) + " signature" +
               (report.block.signatures.size() == 1 ? "" : "s") + "\n";
        out += "  product: " + manifest.product + "\n";
        out += "  display version: " + manifest.displayVersion + "\n";
        out += "  security version: " + std::to_string(manifest.securityVersion) + "\n";
        for (const PackagePart part : kParts) {
            const PartDigest& digest = manifest.Part(part);
            out += std::string("  ") + PackagePartName(part) + ": " + std::to_string(digest.size) +
                   " bytes, SHA-256 " + HexText(digest.sha256) + ", " +
                   (report.matches[static_cast<size_t>(part)] ? "matches" : "DOES NOT MATCH") +
                   "\n";
        }
        for (const PackageSignature& signature : report.block.signatures) {
            out += "  signed by key " + KeyIdText(signature.keyId) + "\n";
        }
    }
    if (report.carried.status == CarriedKeys::Status::Found) {
        const TrustedKeys carried = ParseTrustedKeys(report.carried.text);
        out += "carries the device's keys file (" + std::to_string(carried.keys.size()) +
               " keys); it takes effect after a successful run\n";
    }
    if (const std::optional<TrustRefusal> refusal = JudgeCarriedKeys(report.carried)) {
        out += "carried keys file: " + TrustVerdictText({refusal, PackagePart::Header, {}}) + "\n";
    }
    if (report.verdict) {
        out += report.verdict->Accepted()
                   ? "a device with these keys installs it: " + TrustVerdictText(*report.verdict) +
                         "\n"
                   : "a device with these keys refuses it: " + TrustVerdictText(*report.verdict) +
                         "\n";
    }
    return out;
}

} // namespace fwpack
