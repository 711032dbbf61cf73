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

} // namespace

std::string FormatReportJson(const PackageReport& report, const std::string& path) {
    tools::JsonWriter json;
    BeginDocument(json, path);
    json.Member("sound", report.Sound()).Member("fileSize", report.fileSize);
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
