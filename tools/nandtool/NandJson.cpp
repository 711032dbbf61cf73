#include "tools/nandtool/NandJson.h"

#include "nand/Fmd.h"
#include "tools/common/JsonWriter.h"
#include "tools/nandtool/NandInfoText.h"

namespace nandtool {

namespace {

void BeginDocument(tools::JsonWriter& json, const std::string& command, const std::string& image) {
    json.BeginObject()
        .Member("tool", "nandtool " + command)
        .Member("formatVersion", kNandJsonFormatVersion)
        .Member("image", image);
}

void Numbers(tools::JsonWriter& json, const std::vector<uint32_t>& values) {
    json.BeginArray();
    for (const uint32_t value : values) {
        json.Number(value);
    }
    json.EndArray();
}

void WriteBlocks(tools::JsonWriter& json, const std::vector<uint32_t>& status) {
    std::string marks;
    std::vector<uint32_t> bad;
    for (uint32_t block = 0; block < status.size(); ++block) {
        marks += BlockMark(status[block]);
        if (status[block] & BLOCK_STATUS_BAD) {
            bad.push_back(block);
        }
    }
    json.Key("blocks").BeginObject().Member("count", static_cast<uint32_t>(status.size()));
    json.Member("marks", marks);
    json.Key("bad");
    Numbers(json, bad);
    json.EndObject();
}

void WriteBootConfig(tools::JsonWriter& json, const BootConfigReport& boot) {
    const BootConfigFields& f = boot.fields;
    json.Key("bootConfig")
        .BeginObject()
        .Member("erased", boot.erased)
        .Member("readable", boot.readable)
        .Member("damage", boot.damage)
        .Member("bootDelay", uint32_t{f.bootDelay})
        .Member("launchAddress", f.launchAddress)
        .Member("imageStart", f.imageStart)
        .Member("imageLength", f.imageLength)
        .Member("reservedSizeMiB", f.reservedSizeMiB)
        .EndObject();
}

void WriteSlotRecord(tools::JsonWriter& json, const SlotRecordReport& record) {
    json.Key("slotRecord").BeginObject();
    json.Key("block").Optional(record.block);
    json.Member("readable", record.readable).Member("magicValid", record.magicValid);
    json.Member("slotText", record.slotText);
    json.Key("slot");
    record.slot ? json.String(OsSlotName(*record.slot)) : json.Null();
    json.Member("nextUpgradeSlot", OsSlotName(record.nextUpgradeSlot));
    json.EndObject();
}

void WriteChecksums(tools::JsonWriter& json, const ChecksumReport (&checksums)[2]) {
    json.Key("checksums").BeginArray();
    for (const ChecksumReport& sum : checksums) {
        json.BeginObject().Member("slot", OsSlotName(sum.slot));
        json.Key("block").Optional(sum.block);
        json.Member("present", sum.present)
            .Member("readable", sum.readable)
            .Member("stored", sum.stored)
            .Member("computed", sum.computed)
            .Member("pagesSummed", sum.pagesSummed);
        json.Key("unreadablePages");
        Numbers(json, sum.unreadablePages);
        json.Member("matches", sum.Matches()).EndObject();
    }
    json.EndArray();
}

void WriteRegions(tools::JsonWriter& json, const std::vector<RegionReport>& regions) {
    json.Key("regions").BeginArray();
    for (const RegionReport& r : regions) {
        json.BeginObject().Member("name", r.region->name);
        json.Key("firstPage");
        r.walk.pages.empty() ? json.Null() : json.Number(r.walk.pages.front());
        json.Key("lastPage");
        r.walk.pages.empty() ? json.Null() : json.Number(r.walk.pages.back());
        json.Member("pages", static_cast<uint32_t>(r.walk.pages.size()))
            .Member("programmedPages", r.programmedPages);
        json.Key("skippedBlocks");
        Numbers(json, r.walk.skippedBlocks);
        json.Member("cutAtLimit", r.walk.reachedLimit);
        json.Key("imageStart").Optional(r.imageStart);
        json.EndObject();
    }
    json.EndArray();
}

void WriteEcc(tools::JsonWriter& json, const EccScan& scan) {
    json.Key("ecc")
        .BeginObject()
        .Member("firstBlock", scan.firstBlock)
        .Member("endBlock", scan.endBlock)
        .Member("erasedPages", scan.erasedPages)
        .Member("cleanChunks", scan.cleanChunks)
        .Member("correctedChunks", scan.correctedChunks)
        .Member("codeErrorChunks", scan.codeErrorChunks)
        .Member("uncorrectableChunks", scan.uncorrectableChunks);
    json.Key("problems").BeginArray();
    for (const EccProblem& p : scan.problems) {
        json.BeginObject()
            .Member("page", p.page)
            .Member("chunk", p.chunk)
            .Member("state", ChunkStateName(p.check.state));
        if (p.check.state == ChunkState::Corrected) {
            json.Member("byte", p.chunk * 512 + p.check.byte).Member("bit", p.check.bit);
        }
        json.EndObject();
    }
    json.EndArray().EndObject();
}

template <typename T>
void OptionalMember(tools::JsonWriter& json, const char* name, const T& value) {
    json.Key(name).Optional(value);
}

} // namespace

std::string FormatInfoJson(const InfoReport& report, const std::string& image, ScanRange range) {
    tools::JsonWriter json;
    BeginDocument(json, "info", image);
    json.Member("scan", range == ScanRange::WholeChip ? "whole-chip" : "raw-area");
    WriteBlocks(json, report.blockStatus);
    WriteBootConfig(json, report.bootConfig);
    WriteSlotRecord(json, report.slotRecord);
    WriteChecksums(json, report.checksums);
    WriteRegions(json, report.regions);
    WriteEcc(json, report.ecc);
    json.EndObject();
    return json.Text();
}

std::string FormatVerifyJson(const VerifyReport& report, const std::string& image,
                             const std::string& package) {
    tools::JsonWriter json;
    BeginDocument(json, "verify", image);
    json.Member("package", package).Member("passed", report.Passed());
    json.Key("areas").BeginArray();
    for (const VerifyArea& area : report.areas) {
        json.BeginObject()
            .Member("name", area.name)
            .Member("title", area.title)
            .Member("mismatches", static_cast<uint64_t>(area.mismatches))
            .Member("summary", area.summary)
            .EndObject();
    }
    json.EndArray();
    json.Key("mismatches").BeginArray();
    for (const VerifyMismatch& m : report.mismatches) {
        json.BeginObject().Member("area", m.area);
        OptionalMember(json, "regionPage", m.regionPage);
        OptionalMember(json, "devicePage", m.devicePage);
        OptionalMember(json, "byteOffset", m.byteOffset);
        OptionalMember(json, "expected", m.expected);
        OptionalMember(json, "found", m.found);
        json.Member("text", m.text).EndObject();
    }
    json.EndArray();
    json.Key("notes").Strings(report.notes);
    json.EndObject();
    return json.Text();
}

std::string FormatErrorJson(const std::string& command, const std::string& image,
                            const std::string& error) {
    tools::JsonWriter json;
    BeginDocument(json, command, image);
    json.Member("error", error).EndObject();
    return json.Text();
}

} // namespace nandtool
