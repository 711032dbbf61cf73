#include "tools/campaign/DamagedPackage.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#include "package/PackageHeader.h"
#include "tools/common/Bytes.h"
#include "tools/common/Lcg.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace campaign {

namespace fs = std::filesystem;

// ---- The package set -------------------------------------------------------

namespace {

// Bytes that do not compress (the builder stores them).
Bytes NoiseBytes(size_t size, uint32_t seed) {
    return tools::LcgBytes(size, seed);
}

// Bytes that compress well (a short row repeated, as in a logo; deflated).
Bytes StripedBytes(size_t size, uint32_t seed) {
    // A row of 24 noise bytes, each written three times running, gives a pattern that repeats
    // every 72 bytes: i = 0 to 2 take row[0], i = 3 takes row[1], and i = 72 is back at row[0].
    const Bytes row = NoiseBytes(24, seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = row[(i / 3) % row.size()];
    }
    return bytes;
}

// An OS image whose header record gives `imageStart`, which
// the boot configuration takes over.
Bytes SmallNkImage(size_t size, uint32_t imageStart, uint32_t seed) {
    // The noise goes in first and the header record is written over it at 0x100; the other order
    // would wipe the record out. The size must leave room for the record behind 0x100, which the
    // 1536 bytes used below do.
    Bytes image = NoiseBytes(size, seed);
    constexpr uint32_t kRecordAt = 0x100;
    tools::PutOsImageHeader(image, kRecordAt, imageStart);
    return image;
}

OsImages SmallImages(uint32_t seed, uint32_t imageStart) {
    return {{"MBOOT.NB0", NoiseBytes(2048, seed + 1)},
            {"NK.NB0", SmallNkImage(1536, imageStart, seed + 2)},
            {"BOOTLOGO.BIN", StripedBytes(2048, seed + 3)},
            {"EMERGENCY.BIN", StripedBytes(1024, seed + 4)}};
}

// A name ending in '/' with empty data stands for a folder, as the DATA entry below does.
fwpack::ZipInput AppEntry(const std::string& name, Bytes data, fwpack::ZipMethod method) {
    fwpack::ZipInput entry;
    entry.name = name;
    entry.data = std::move(data);
    entry.method = method;
    return entry;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

// Returns the archive and fills `installed` from the same entry list, so that what is packed and
// what is expected cannot drift apart. Whatever `installed` held before is replaced.
Bytes SmallAppArchive(uint32_t seed, FileTree& installed) {
    using fwpack::ZipMethod;
    // Twenty-four nearly equal lines give the deflated entry something to compress, while the seed
    // in each line makes the previous and the intended file differ.
    std::string readme;
    for (int line = 0; line < 24; ++line) {
        readme += "Release notes, line " + std::to_string(line) + ", build " +
                  std::to_string(seed) + ".\r\n";
    }
    // The non-ASCII part of the name is written as byte escapes, so it does not depend on the
    // encoding of the source file. A hex escape runs on as long as hex digits follow: the 'M' ends
    // the last one, where a digit or a letter from A to F would be taken into it.
    const std::string font = "FONT/\xEC\x82\xB0\xEB\x8F\x8C\xEA\xB3\xA0\xEB\x94\x95M.ttf";
    const std::vector<fwpack::ZipInput> entries = {
        AppEntry("Application Data/DATA/", {}, ZipMethod::Stored),
        AppEntry("Application Data/BIN/app.exe", NoiseBytes(700, seed + 10), ZipMethod::Stored),
        AppEntry("Application Data/readme.txt", Text(readme), ZipMethod::Deflated),
        AppEntry("Application Data/" + font, StripedBytes(400, seed + 11), ZipMethod::Deflated),
        AppEntry("README.txt", Text("Not installed: outside the application folder.\r\n"),
                 ZipMethod::Stored),
    };
    // Folders are listed by hand because files may bring in parents that have no entry of their
    // own: the archive holds an entry for DATA/ but none for BIN/ or FONT/.
    installed = {{"DATA/", {}}, {"BIN/", {}}, {"FONT/", {}}, {"QX40/", {}}};
    for (const fwpack::ZipInput& entry : entries) {
        const std::string prefix = fwpack::kAppEntryPrefix;
        // Only files below the prefix are expected. README.txt at the top level fails the first
        // test, and the DATA/ entry fails the second, since the folders are already in the tree.
        // The key is the entry's name with the prefix cut off.
        if (entry.name.starts_with(prefix) && !entry.name.ends_with('/')) {
            installed[entry.name.substr(prefix.size())] = entry.data;
        }
    }
    return fwpack::BuildZip(entries);
}

namespace {

Bytes Package(const OsImages& images, const Bytes& app, const std::u16string& version) {
    return fwpack::AssemblePackage(fwpack::BuildOsArchive(images), app, version);
}

} // namespace

// The two packages use the same file names but different seeds, start addresses and versions. Old
// content left in place therefore cannot pass for new content: an NK that was not written still
// holds the bytes of seed 102 instead of 202.
DamagedPackageSet SmallDamagedPackageSet() {
    DamagedPackageSet set;
    set.previousImages = SmallImages(100, 0x80030000);
    set.intendedImages = SmallImages(200, 0x80040000);
    const Bytes previousApp = SmallAppArchive(100, set.previousApp);
    const Bytes intendedApp = SmallAppArchive(200, set.intendedApp);
    set.previous = Package(set.previousImages, previousApp, u"1.0.0");
    set.intended = Package(set.intendedImages, intendedApp, u"2.0.0");
    return set;
}

// ---- Where a byte lies ------------------------------------------------------

namespace {

using tools::Le16;
using tools::Le32;

// One field inside a record; `at` counts from the start of the record, not of the package.
struct FieldSpec {
    uint32_t at;
    uint32_t size;
    const char* name;
};

// The fields follow each other without a hole and add up to the 30 fixed bytes that
// DescribeArchive steps over. A field left out would turn up as a gap in the finished list.
constexpr FieldSpec kLocalFields[] = {
    {0, 4, "signature"},
    {4, 2, "version needed"},
    {6, 2, "flags"},
    {8, 2, "method"},
    {10, 2, "time"},
    {12, 2, "date"},
    {14, 4, "crc-32"},
    {18, 4, "compressed size"},
    {22, 4, "uncompressed size"},
    {26, 2, "name length"},
    {28, 2, "extra length"},
};
// Covers the 46 fixed bytes of a directory entry; the name, the extra field and the comment come
// after them and are added separately.
constexpr FieldSpec kCentralFields[] = {
    {0, 4, "signature"},
    {4, 2, "version made by"},
    {6, 2, "version needed"},
    {8, 2, "flags"},
    {10, 2, "method"},
    {12, 2, "time"},
    {14, 2, "date"},
    {16, 4, "crc-32"},
    {20, 4, "compressed size"},
    {24, 4, "uncompressed size"},
    {28, 2, "name length"},
    {30, 2, "extra length"},
    {32, 2, "comment length"},
    {34, 2, "disk number start"},
    {36, 2, "internal attributes"},
    {38, 4, "external attributes"},
    {42, 4, "local header offset"},
};
constexpr FieldSpec kEndFields[] = {
    {0, 4, "signature"},
    {4, 2, "disk number"},
    {6, 2, "disk of the directory"},
    {8, 2, "entries on this disk"},
    {10, 2, "entries"},
    {12, 4, "directory size"},
    {16, 4, "directory offset"},
    {20, 2, "comment length"},
};

// The signatures are compared as little-endian words, so 0x04034B50 stands for the bytes 50 4B 03
// 04, the "PK" that starts a local record.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEndSize = 22;

// Adds fields of one area to the caller's vector, which it holds by reference, so the vector must
// outlive it.
class FieldList {
public:
    FieldList(std::vector<PackageField>& out, std::string area)
        : out_(out), area_(std::move(area)) {}

    void Add(uint64_t offset, uint64_t size, const std::string& part, const std::string& name) {
        // Empty parts, such as an extra field of length 0, are dropped. Such a field would share
        // its offset with the next one, and FieldAt could then return a field that holds no byte.
        if (size > 0) {
            out_.push_back(
                {static_cast<uint32_t>(offset), static_cast<uint32_t>(size), area_, part, name});
        }
    }
    // The table's length is taken from the array itself, so a field added to a table needs no
    // count changed. With an entry name the result reads like "crc-32 (NK.NB0)"; the end record
    // belongs to no entry and passes an empty one.
    template <size_t N>
    void AddRecord(uint64_t base, const FieldSpec (&specs)[N], const std::string& part,
                   const std::string& entry) {
        for (const FieldSpec& spec : specs) {
            Add(base + spec.at, spec.size, part,
                entry.empty() ? spec.name : std::string(spec.name) + " (" + entry + ")");
        }
    }

private:
    std::vector<PackageField>& out_;
    std::string area_;
};

// The archive's local records, central directory and end record as the package
// builder writes them; bytes of other layouts are left to the caller's gaps.
void DescribeArchive(const Bytes& package, uint64_t start, uint64_t size, const std::string& area,
                     std::vector<PackageField>& out) {
    // An archive too short for an end record, or reaching past the package, gets no fields at all;
    // DescribePackage then reports its bytes as a gap.
    if (size < kEndSize || start + size > package.size()) {
        return;
    }
    FieldList fields(out, area);
    const uint64_t end = start + size;
    // The end record, with no comment, closes the archive.
    const uint64_t endAt = end - kEndSize;
    if (Le32(package, endAt) != kEndSignature) {
        return;
    }
    fields.AddRecord(endAt, kEndFields, "end record", "");
    // The stored directory offset counts from the start of the archive, the fields from the start
    // of the package. An archive at byte 78 with a directory offset of 1000 has its directory at
    // byte 1078.
    const uint64_t directoryAt = start + Le32(package, endAt + 16);
    const uint32_t entries = Le16(package, endAt + 10);

    // Central directory first: it names the entries.
    std::vector<std::string> names;
    uint64_t at = directoryAt;
    // The entry count alone does not end the walk: the 46 fixed bytes must also fit before the end
    // record, so that the length fields read below lie inside the archive.
    for (uint32_t i = 0; i < entries && at + 46 <= endAt; ++i) {
        if (Le32(package, at) != kCentralSignature) {
            break;
        }
        const uint32_t nameLength = Le16(package, at + 28);
        const uint32_t extraLength = Le16(package, at + 30);
        const uint32_t commentLength = Le16(package, at + 32);
        // The three variable parts are checked together before any field of the entry is added. An
        // entry that does not fit adds nothing, and the entries before it stay described.
        if (at + 46 + nameLength + extraLength + commentLength > endAt) {
            break;
        }
        std::string name(package.begin() + at + 46, package.begin() + at + 46 + nameLength);
        fields.AddRecord(at, kCentralFields, "central directory", name);
        fields.Add(at + 46, nameLength, "central directory", "name (" + name + ")");
        fields.Add(at + 46 + nameLength, extraLength, "central directory", "extra (" + name + ")");
        fields.Add(at + 46 + nameLength + extraLength, commentLength, "central directory",
                   "comment (" + name + ")");
        at += 46 + nameLength + extraLength + commentLength;
        names.push_back(std::move(name));
    }

    // Local records in order from the start of the archive up to the directory.
    at = start;
    // Local records are found by walking, not through the offsets in the directory. Each turn
    // moves on by at least 30 bytes, so the walk ends even when names and data are empty.
    for (size_t i = 0; at + 30 <= directoryAt; ++i) {
        if (Le32(package, at) != kLocalSignature && at != start) {
            break; // the first signature is replaced on loading; the rest must be there
        }
        const uint32_t nameLength = Le16(package, at + 26);
        const uint32_t extraLength = Le16(package, at + 28);
        // The data length comes from the local header's compressed size. This relies on the
        // builder writing sizes there; an archive that keeps them in a descriptor after the data
        // has 0 here, and the walk would normally stop at the next signature test.
        const uint32_t dataLength = Le32(package, at + 18);
        const uint64_t dataAt = at + 30 + nameLength + extraLength;
        if (dataAt + dataLength > directoryAt) {
            break;
        }
        const std::string name(package.begin() + at + 30, package.begin() + at + 30 + nameLength);
        fields.AddRecord(at, kLocalFields, "local header", name);
        fields.Add(at + 30, nameLength, "local header", "name (" + name + ")");
        fields.Add(at + 30 + nameLength, extraLength, "local header", "extra (" + name + ")");
        fields.Add(dataAt, dataLength, "entry data", name);
        // The next record is expected right after the data, with no padding between.
        at = dataAt + dataLength;
    }
}

// The offsets run without a hole from 0 to 78. The part is the group under which outcomes are
// counted, and the name is what a violation line shows; "not read" gathers bytes from several
// places so that their outcomes can be seen together.
void DescribeHeader(std::vector<PackageField>& out) {
    FieldList fields(out, "header");
    fields.Add(0, 14, "magic", "magic text");
    fields.Add(14, 1, "magic", "magic terminator");
    fields.Add(15, 9, "not read", "magic field after the terminator");
    fields.Add(24, 2, "not read", "reserved bytes 24 and 25");
    fields.Add(26, 4, "archive place", "FlashArchiveOffset low word");
    fields.Add(30, 4, "not read", "FlashArchiveOffset high word");
    fields.Add(34, 4, "archive place", "FlashArchiveSize low word");
    fields.Add(38, 4, "archive place", "FlashArchiveSize high word");
    fields.Add(42, 4, "archive place", "AppArchiveOffset low word");
    fields.Add(46, 4, "not read", "AppArchiveOffset high word");
    fields.Add(50, 4, "archive place", "AppArchiveSize low word");
    fields.Add(54, 4, "archive place", "AppArchiveSize high word");
    fields.Add(58, 20, "version", "OsVersion (only logged)");
}

} // namespace

// Collects the fields it can recognize, sorts them, then sweeps once from byte 0 to close the
// gaps. A package shorter than the header becomes a single gap, and an empty one gives an empty
// list.
std::vector<PackageField> DescribePackage(const Bytes& package) {
    std::vector<PackageField> known;
    if (package.size() >= PackageHeader::kSize) {
        DescribeHeader(known);
        PackageHeader header;
        std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
        DescribeArchive(package, header.FlashArchiveOffset(), header.FlashArchiveSize(),
                        "OS archive", known);
        DescribeArchive(package, header.AppArchiveOffset(), header.AppArchiveSize(),
                        "application archive", known);
    }
    // Sorting is needed because DescribeArchive adds the end record first, then the directory,
    // then the local records, while the sweep below relies on rising offsets.
    std::sort(known.begin(), known.end(),
              [](const PackageField& a, const PackageField& b) { return a.offset < b.offset; });
    // Every byte in exactly one field: the gaps become fields of their own.
    std::vector<PackageField> fields;
    // The first byte not yet covered; after each turn the fields written so far cover exactly the
    // bytes below it.
    uint64_t next = 0;
    for (const PackageField& field : known) {
        // An overlapping field is dropped whole, and any tail it has past `next` falls to a later
        // gap. With fields at 0 (10 bytes), 8 (6 bytes) and 20 (4 bytes), the second is skipped
        // and bytes 10 to 19 become a gap.
        if (field.offset < next) {
            continue; // overlapping records of a strange layout: the first one counts
        }
        if (field.offset > next) {
            fields.push_back({static_cast<uint32_t>(next),
                              static_cast<uint32_t>(field.offset - next), "unread", "gap",
                              "bytes outside the header and the archives' records"});
        }
        fields.push_back(field);
        // Widened before the addition, so that a field ending at 4 GiB does not wrap round to 0.
        next = uint64_t{field.offset} + field.size;
    }
    if (next < package.size()) {
        fields.push_back({static_cast<uint32_t>(next), static_cast<uint32_t>(package.size() - next),
                          "unread", "gap", "bytes outside the header and the archives' records"});
    }
    return fields;
}

// Finds the first field that starts after the offset and steps back one. With fields at 0, 14 and
// 15, offset 14 stops at 15 and yields the field at 14. The list must not be empty, and the result
// refers into the caller's vector, so it lives no longer than that.
const PackageField& FieldAt(const std::vector<PackageField>& fields, uint32_t offset) {
    const auto after = std::upper_bound(
        fields.begin(), fields.end(), offset,
        [](uint32_t value, const PackageField& field) { return value < field.offset; });
    return *std::prev(after); // fields start at 0 and cover every byte
}

// ---- The damage ---------------------------------------------------------------

const char* FlipKindName(FlipKind kind) {
    return kind == FlipKind::Invert ? "invert" : "bit";
}

// Accepts exactly the words FlipKindName gives. "both" is not a kind, so the option parser handles
// it itself.
std::optional<FlipKind> FlipKindFromName(const std::string& name) {
    if (name == "invert") {
        return FlipKind::Invert;
    }
    if (name == "bit") {
        return FlipKind::Bit;
    }
    return std::nullopt;
}

// The mask is never 0, so a damaged byte always differs from the original. In bit mode exactly one
// bit is set: seed 0 and offset 0 hash to 0 and give the mask 0x01.
uint8_t FlipMask(FlipKind kind, uint32_t seed, uint32_t offset) {
    if (kind == FlipKind::Invert) {
        return 0xFF;
    }
    // A small integer hash of (seed, offset): the same bit on every machine.
    uint32_t x = seed * 0x9E3779B9u ^ offset;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<uint8_t>(1u << (x % 8));
}

std::vector<uint32_t> ChooseOffsets(uint32_t size, uint32_t every, std::optional<uint32_t> sample,
                                    uint32_t seed) {
    std::vector<uint32_t> offsets;
    // The sample must be smaller than the size, because the loop below gathers distinct offsets
    // and could never end if more were asked for than exist.
    if (sample && *sample < size) {
        std::mt19937 random(seed);
        std::set<uint32_t> chosen;
        while (chosen.size() < *sample) {
            // The set drops repeated draws and keeps the offsets in rising order. The engine's
            // sequence is fixed by the C++ standard, while a distribution object's is not, so a
            // plain remainder gives the same sample with every library.
            chosen.insert(static_cast<uint32_t>(random() % size));
        }
        offsets.assign(chosen.begin(), chosen.end());
        return offsets;
    }
    // Getting here with a sample means that it covers the whole package, so each offset is taken
    // and `every` is ignored. Otherwise 0 is raised to 1 to keep the loop moving: size 10 with
    // every 4 gives 0, 4 and 8.
    const uint32_t step = sample ? 1 : std::max<uint32_t>(every, 1);
    // The counter is 64 bits wide because a 32-bit one could wrap past a size near 4 GiB and never
    // reach the end.
    for (uint64_t offset = 0; offset < size; offset += step) {
        offsets.push_back(static_cast<uint32_t>(offset));
    }
    return offsets;
}

// ---- One run and its verdict ---------------------------------------------------

namespace {

// The texts must match in full, and the title and the button setting must fit too; a panel with
// any other text becomes a violation in Judge.
bool FailurePanel(const Panel& panel) {
    return panel.title == "Error" && panel.withButtons == 1 &&
           (panel.text == "UpgradeFileNotExist" || panel.text == "UpgradeFail" ||
            panel.text == "UpgradeFailRetry");
}

std::string PanelTexts(const std::vector<Panel>& panels) {
    std::string texts;
    for (const Panel& panel : panels) {
        texts += (texts.empty() ? "" : " + ") + panel.text;
    }
    return texts;
}

// Called where the OS step reported success. A missing report counts as a violation too, so a
// skipped check cannot pass for a good one.
void CheckVerify(const WholeRunFacts& facts, std::vector<std::string>& violations,
                 const std::string& when) {
    if (!facts.verify) {
        violations.push_back(when + ": the flash was not verified");
        return;
    }
    if (facts.verify->Passed()) {
        return;
    }
    std::string first;
    // Quotes three mismatches at most to keep the line readable; the message still gives the full
    // number.
    for (size_t i = 0; i < facts.verify->mismatches.size() && i < 3; ++i) {
        first += "; " + facts.verify->mismatches[i].text;
    }
    violations.push_back(when + ": the flash does not hold the intended images (" +
                         std::to_string(facts.verify->mismatches.size()) + " mismatches" + first +
                         ")");
}

} // namespace

Verdict Judge(const WholeRunFacts& facts) {
    Verdict verdict;
    std::vector<std::string>& violations = verdict.violations;
    const UpgradeOutcome& outcome = facts.outcome;
    if (outcome.crashed) {
        violations.push_back("crash: " + outcome.crash);
    }
    for (uint32_t block : facts.changedOutside) {
        violations.push_back("block " + std::to_string(block) +
                             " beyond the reserved area was changed");
    }
    for (const std::string& difference : facts.appDifferences) {
        violations.push_back("application files: " + difference);
    }
    for (const std::string& left : facts.stagingLeft) {
        violations.push_back("the run left the staging or temporary file " + left);
    }
    if (facts.boot && !facts.boot->agrees) {
        violations.push_back("block 0 and the slot record disagree: " + facts.boot->text);
    }

    const bool osRan = outcome.osStepRan;
    const bool appRan = outcome.appStepRan;
    const bool ran = osRan || appRan;
    const bool success =
        ran && (!osRan || outcome.result == 1) && (!appRan || outcome.appResult == 1);
    if (success) {
        verdict.outcome = "success";
        if (!outcome.panels.empty()) {
            violations.push_back("success with a panel: " + PanelText(outcome.panels));
        }
        if (osRan) {
            CheckVerify(facts, violations, "success");
        } else if (!facts.previousSlotIntact) {
            violations.push_back("success without the OS part, but the previous OS slot changed");
        }
        return verdict;
    }

    verdict.outcome = outcome.panels.empty() ? "no panel" : PanelTexts(outcome.panels);
    if (outcome.panels.empty()) {
        violations.push_back(ran ? "failure without a panel" : "no step ran and nothing was shown");
    }
    for (const Panel& panel : outcome.panels) {
        if (!FailurePanel(panel)) {
            violations.push_back("not a failure panel: " + PanelText({panel}));
        }
    }
    if (osRan && outcome.result == 1) {
        CheckVerify(facts, violations, "OS step succeeded");
    } else if (!facts.previousSlotIntact) {
        violations.push_back("failure, but the previous OS slot or its record changed");
    }
    if (appRan && outcome.appResult == 0 && !facts.markerLeft) {
        violations.push_back("the application step failed but the marker file is gone");
    }
    return verdict;
}

} // namespace campaign
