#include "tools/fwpack/lib/SignatureReport.h"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/ZipArchive.h"
#include "package/PackageHeader.h"

namespace fwpack {
namespace {

// The stored bytes of a part, or empty when the file does not hold them
// within what the device addresses.
std::optional<std::vector<uint8_t>> ReadPart(tools::PackageBytes& package,
                                             const PackageHeader& header, PackagePart part) {
    const PartExtent extent = PartExtentOf(header, part);
    if (!ArchiveAddressable(extent.offset, extent.size) || extent.offset > package.Size() ||
        extent.size > package.Size() - extent.offset) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(extent.size));
    if (!package.Read(extent.offset, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// The bytes from the data end on, as many as the device reads there.
std::vector<uint8_t> ReadAfterData(tools::PackageBytes& package, uint64_t dataEnd) {
    std::vector<uint8_t> bytes;
    if (dataEnd < package.Size()) {
        bytes.resize(
            static_cast<size_t>(std::min<uint64_t>(package.Size() - dataEnd, kBlockSearchSize)));
        if (!package.Read(dataEnd, bytes)) {
            bytes.clear();
        }
    }
    return bytes;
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

SignatureReport InspectSignature(tools::PackageBytes& package, const TrustedKeys* keys) {
    SignatureReport report;
    PackageHeader header;
    if (package.Size() < PackageHeader::kSize || !package.Read(0, header.bytes)) {
        return report;
    }
    const uint64_t dataEnd = PackageDataEnd(header);
    report.status = ParseBlockAfterData(header, ReadAfterData(package, dataEnd), report.block);
    report.bytesAfterData = package.Size() > dataEnd ? package.Size() - dataEnd : 0;
    for (const PackagePart part : kParts) {
        if (report.status != BlockStatus::Ok && part != PackagePart::AppArchive) {
            continue;
        }
        const std::optional<std::vector<uint8_t>> stored = ReadPart(package, header, part);
        if (report.status == BlockStatus::Ok) {
            report.matches[static_cast<size_t>(part)] =
                stored && PartMatches(report.block.manifest, part, *stored);
        }
        if (part == PackagePart::AppArchive && stored && header.AppArchiveSize() > kEmptyZipSize) {
            report.carried = KeysCarriedBy(*stored);
        }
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

SignatureReport InspectSignature(std::span<const uint8_t> package, const TrustedKeys* keys) {
    tools::MemoryPackage bytes(package);
    return InspectSignature(bytes, keys);
}

std::string FormatSignatureReport(const SignatureReport& report) {
    std::string out = "signature block: ";
    if (report.status == BlockStatus::Absent) {
        out += "none (unsigned: a device with trusted keys refuses it)\n";
        if (report.bytesAfterData > kMaxSignatureBlockSize) {
            out += "  " + std::to_string(report.bytesAfterData) +
                   " bytes follow the archives, more than a block takes: the device reads no "
                   "block there, whatever the file's last bytes are\n";
        }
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
