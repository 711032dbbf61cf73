#include "tools/fwpack/lib/PackageJson.h"

#include "platform/Text.h"
#include "tools/common/JsonWriter.h"

namespace fwpack {

namespace {

void BeginDocument(tools::JsonWriter& json, const std::string& path) {
    json.BeginObject()
        .Member("tool", "fwpack info")
        .Member("formatVersion", kInfoJsonFormatVersion)
        .Member("package", path);
}

void WriteArchive(tools::JsonWriter& json, const ArchiveReport& archive) {
    json.BeginObject()
        .Member("present", archive.present)
        .Member("offset", archive.offset)
        .Member("size", archive.size)
        .Member("opened", archive.opened);
    json.Key("entries").BeginArray();
    for (const EntryReport& entry : archive.entries) {
        json.BeginObject()
            .Member("index", entry.index)
            .Member("name", entry.name)
            .Member("size", entry.uncompressedSize)
            .Member("packed", entry.compressedSize)
            .Member("crc32", entry.crc)
            .Member("method", entry.method)
            .Member("attributes", entry.attributes)
            .Member("encrypted", entry.encrypted)
            .EndObject();
    }
    json.EndArray().EndObject();
}

void WritePlacement(tools::JsonWriter& json, const OsImagePlacement& placement) {
    json.BeginObject()
        .Member("image", placement.name)
        .Member("bytes", placement.bytes)
        .Member("pagesUsed", placement.pagesUsed)
        .Member("regionPages", placement.regionPages)
        .Member("where", placement.where);
    json.Key("startAddress").Optional(placement.startAddress);
    json.EndObject();
}

const char* CarriedKeysText(CarriedKeys::Status status) {
    switch (status) {
    case CarriedKeys::Status::Found:
        return "found";
    case CarriedKeys::Status::Damaged:
        return "damaged";
    default:
        return "none";
    }
}

void WriteSignature(tools::JsonWriter& json, const SignatureReport& signature, bool withKeys) {
    json.Key("signature").BeginObject();
    json.Member("status", BlockStatusText(signature.status));
    json.Member("signed", signature.status != BlockStatus::Absent);
    json.Member("sound", signature.Sound());
    if (signature.status == BlockStatus::Ok) {
        const PackageManifest& manifest = signature.block.manifest;
        json.Member("product", manifest.product)
            .Member("displayVersion", manifest.displayVersion)
            .Member("securityVersion", manifest.securityVersion);
        json.Key("parts").BeginArray();
        for (size_t i = 0; i < kPackagePartCount; ++i) {
            const auto part = static_cast<PackagePart>(i);
            json.BeginObject()
                .Member("part", PackagePartName(part))
                .Member("size", manifest.Part(part).size)
                .Member("sha256", HexText(manifest.Part(part).sha256))
                .Member("matches", signature.matches[i])
                .EndObject();
        }
        json.EndArray();
        json.Key("signers").BeginArray();
        for (const PackageSignature& entry : signature.block.signatures) {
            json.String(KeyIdText(entry.keyId));
        }
        json.EndArray();
    }
    json.Member("carriedKeys", CarriedKeysText(signature.carried.status));
    json.Key("verdict");
    if (withKeys && signature.verdict) {
        json.BeginObject()
            .Member("installs", signature.verdict->Accepted())
            .Member("text", TrustVerdictText(*signature.verdict))
            .EndObject();
    } else {
        json.Null();
    }
    json.EndObject();
}

} // namespace

std::string FormatReportJson(const PackageReport& report, const SignatureReport& signature,
                             const std::string& path) {
    const bool withKeys = signature.verdict.has_value();
    const bool signatureHolds = withKeys ? signature.Installs() : signature.Sound();
    tools::JsonWriter json;
    BeginDocument(json, path);
    json.Member("sound", report.Sound() && signatureHolds).Member("fileSize", report.fileSize);
    json.Key("header")
        .BeginObject()
        .Member("magicValid", report.magicValid)
        .Member("osVersion", platform::Utf16ToUtf8(report.osVersion))
        .Member("updateKind", report.updateKind)
        .EndObject();
    json.Key("archives").BeginObject();
    json.Key("os");
    WriteArchive(json, report.os);
    json.Key("application");
    WriteArchive(json, report.app);
    json.EndObject();
    json.Key("flash").BeginArray();
    for (const OsImagePlacement& placement : report.placements) {
        WritePlacement(json, placement);
    }
    json.EndArray();
    json.Key("notes").Strings(report.notes);
    json.Key("problems").Strings(report.problems);
    WriteSignature(json, signature, withKeys);
    json.EndObject();
    return json.Text();
}

std::string FormatUnreadableJson(const std::string& path, const std::string& error) {
    tools::JsonWriter json;
    BeginDocument(json, path);
    json.Member("sound", false);
    json.Member("error", error);
    json.EndObject();
    return json.Text();
}

} // namespace fwpack
