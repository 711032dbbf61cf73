#include "tools/fwpack/lib/PackageInspector.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "archive/ZipArchive.h"
#include "archive/ZipMemoryStream.h"
#include "package/ApplicationPlan.h"
#include "package/OsImageUpdate.h"
#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace fwpack {

namespace {

constexpr uint32_t kPieceSize = 0x4000;

struct RawEntryInfo {
    std::string storedName;
    uint64_t storedNameBytes = 0; // the whole stored name's, which may be longer
    uint32_t crc = 0;
    uint32_t method = 0;
    // General purpose bits of the zip record; bit 0 marks an encrypted entry.
    uint32_t flag = 0;
};

// minizip over the archive bytes, for what the device's records do not carry
// (CRC, method, flags) and to tell a CRC mismatch from damaged data.
class RawArchive {
public:
    // The function table may be a local because minizip copies it on opening. A failed open leaves
    // `file_` null, which the other methods check for, so the constructor reports nothing itself.
    explicit RawArchive(const std::vector<uint8_t>& bytes)
        : stream_(bytes.data(), static_cast<uint32_t>(bytes.size())) {
        zlib_filefunc64_def functions{};
        stream_.FillFileFunctions(functions);
        file_ = unzOpen2_64(&stream_, &functions);
    }
    ~RawArchive() {
        if (file_) {
            unzClose(file_);
        }
    }
    // A copy would close the same handle a second time, and minizip keeps the address of
    // `stream_`, so the object has to stay where it was built.
    RawArchive(const RawArchive&) = delete;
    RawArchive& operator=(const RawArchive&) = delete;

    std::vector<RawEntryInfo> Entries(int32_t count) {
        std::vector<RawEntryInfo> entries;
        if (!file_) {
            return entries;
        }
        int rc = unzGoToFirstFile(file_);
        for (int32_t i = 0; i < count && rc == UNZ_OK; ++i) {
            unz_file_info64 info{};
            char name[kZipMaxPath] = {};
            if (unzGetCurrentFileInfo64(file_, &info, name, kZipMaxPath - 1, nullptr, 0, nullptr,
                                        0) != UNZ_OK) {
                break;
            }
            entries.push_back({name, info.size_filename, static_cast<uint32_t>(info.crc),
                               static_cast<uint32_t>(info.compression_method),
                               static_cast<uint32_t>(info.flag)});
            rc = unzGoToNextFile(file_);
        }
        return entries;
    }

    // Why entry `index` does not extract: its data inflates in full but does
    // not match the CRC, or it cannot be read at all.
    std::string DiagnoseDamage(int32_t index) {
        if (!file_ || unzGoToFirstFile(file_) != UNZ_OK) {
            return "data damaged";
        }
        // The handle may stand on any entry after Entries or an earlier diagnosis, hence the
        // restart at the first file and the walk of `index` steps.
        for (int32_t i = 0; i < index; ++i) {
            if (unzGoToNextFile(file_) != UNZ_OK) {
                return "data damaged";
            }
        }
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        // No password is given to minizip here, so the plain data cannot be checked and the two
        // causes are reported together.
        if (info.flag & 1) {
            return "CRC mismatch or damaged data (encrypted entry)";
        }
        if (unzOpenCurrentFile(file_) != UNZ_OK) {
            return "data damaged";
        }
        std::vector<uint8_t> buffer(kPieceSize);
        uint64_t total = 0;
        int rc = 0;
        // A positive result is a byte count, 0 is the end of the data and a negative value is an
        // error. The bytes themselves are dropped; only the count matters.
        while ((rc = unzReadCurrentFile(file_, buffer.data(), kPieceSize)) > 0) {
            total += static_cast<uint64_t>(rc);
        }
        // Both conditions are needed: a read can return 0 before the declared uncompressed size
        // has been reached.
        const bool complete = rc == 0 && unzeof(file_) == 1;
        // minizip compares the CRC when the entry is closed, and only if it was read to its end,
        // so the verdict comes from this call and not from the read loop.
        const int closed = unzCloseCurrentFile(file_);
        if (complete && closed == UNZ_CRCERROR) {
            return "CRC mismatch";
        }
        // The data came out in full and closing gave no CRC error, yet the device's reader refused
        // the entry, so no closer cause can be named.
        if (complete) {
            return "data damaged";
        }
        return "data damaged (cannot be inflated after " + std::to_string(total) + " of " +
               std::to_string(info.uncompressed_size) + " bytes)";
    }

private:
    ZipMemoryStream stream_;
    unzFile file_ = nullptr;
};

std::string StatusText(ZipStatus status) {
    switch (status) {
    case ZipStatus::BadLocalHeader:
        return "local header disagrees with the central directory, or the method is neither "
               "stored nor deflate";
    case ZipStatus::ReadFailed:
        return "local extra field cannot be read";
    case ZipStatus::BadPassword:
        return "encrypted, and not with the empty password";
    // InspectArchive sends a failed extraction with this status to DiagnoseDamage for a closer
    // reason; this text covers the status when it comes from reading the record.
    case ZipStatus::InflateFailed:
        return "data damaged";
    default: {
        char text[32];
        std::snprintf(text, sizeof(text), "status 0x%X", static_cast<unsigned>(status));
        return text;
    }
    }
}

// The device reads stored (0) and deflated (8) entries only.
std::string UnsupportedMethodText(uint32_t method) {
    const char* known = method == 9    ? " (Deflate64)"
                        : method == 12 ? " (bzip2)"
                        : method == 14 ? " (LZMA)"
                        : method == 93 ? " (Zstandard)"
                        : method == 95 ? " (XZ)"
                                       : "";
    return "compression method " + std::to_string(method) + known +
           " is not supported: the device reads stored and deflate entries only";
}

// A name out of the package for a message: quoted, control characters escaped.
std::string Quote(const std::string& name) {
    return "'" + platform::EscapeControlCharacters(name) + "'";
}

// Extracts the entry in the device's 16 KiB pieces, keeping at most `keep`
// of its first bytes in `head`; the status of the last call.
ZipStatus VerifyByExtracting(ZipArchive* archive, int32_t index, uint64_t keep,
                             std::vector<uint8_t>& head) {
    std::vector<uint8_t> piece(kPieceSize);
    // Assigned in the loop body, which runs at least once, so an empty entry is also put to the
    // reader.
    ZipStatus status;
    head.clear();
    do {
        status = ZipArchive::ExtractToMemory(archive, index, piece.data(), kPieceSize);
        // `head` never grows past `keep`, so the subtraction cannot wrap. With `keep` at 0x5000
        // the calls take 0x4000, then 0x1000, then 0 bytes. The count does not depend on how much
        // the call produced, so the length of `head` says nothing about the entry's size;
        // PlaceOsEntry passes that separately.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(keep - head.size(), kPieceSize));
        head.insert(head.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(take));
    } while (status == ZipStatus::More);
    return status;
}

// What an OS image that extracted does on the flash.
void PlaceOsEntry(const FlashTargetEntry& target, const EntryReport& entry,
                  std::span<const uint8_t> head, PackageReport& report) {
    OsImagePlacement placement = PlaceOsImage(target, entry.uncompressedSize, head);
    report.problems.insert(report.problems.end(), placement.problems.begin(),
                           placement.problems.end());
    report.notes.insert(report.notes.end(), placement.warnings.begin(), placement.warnings.end());
    report.placements.push_back(std::move(placement));
}

// The target an OS entry stands for, as staging matches it; a problem when it
// stands for none, or for one an earlier entry already stands for (`seen`:
// the targets so far, with the first entry of each).
const FlashTargetEntry* CheckOsEntryName(const ArchiveReport& archive, const EntryReport& entry,
                                         std::map<uint32_t, std::string>& seen,
                                         PackageReport& report) {
    const std::string where = archive.label + " entry " + Quote(entry.name);
    const FlashTargetEntry* target = (entry.attributes & 0x10)
                                         ? nullptr
                                         : FlashTargetMatching(platform::Utf8ToUtf16(entry.name));
    if (target == nullptr) {
        report.problems.push_back(where + ": not a known OS image name (the OS update fails)");
        return nullptr;
    }
    const auto [first, added] = seen.emplace(target->target, entry.name);
    if (!added) {
        report.problems.push_back(where + ": a second entry for " +
                                  platform::Utf16ToUtf8(FlashTargetImageName(*target)) + " after " +
                                  Quote(first->second) +
                                  " (the device refuses the OS update before staging)");
        return nullptr;
    }
    return target;
}

// The application entries as the installer plans them: the first one the
// device cannot install is a problem (it then installs nothing), entries it
// skips are notes. `indices` gives each entry's index in the archive.
void CheckApplicationPlan(const ArchiveReport& archive, std::span<const ApplicationEntry> entries,
                          std::span<const size_t> indices, PackageReport& report) {
    const ApplicationPlan plan = PlanApplication(entries);
    const auto where = [&](size_t planned) {
        return archive.label + " entry " + Quote(archive.entries[indices[planned]].name);
    };
    if (plan.problem) {
        report.problems.push_back(where(plan.problem->entry) + ": " +
                                  platform::Utf16ToUtf8(plan.problem->reason) +
                                  " (the device installs none of the archive)");
        return;
    }
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        if (plan.entries[i].use == EntryUse::Outside) {
            report.notes.push_back(where(i) + ": outside " + kAppEntryPrefix +
                                   ", the device skips it");
        } else if (plan.entries[i].use == EntryUse::LeavesBase) {
            report.notes.push_back(where(i) + ": a \"..\" in it leaves the folder the device "
                                              "installs into, so the device skips it");
        }
    }
}

void InspectArchive(tools::PackageBytes& package, uint32_t offsetAt, uint32_t sizeAt, bool isOs,
                    const PackageHeader& header, ArchiveReport& archive, PackageReport& report) {
    const uint64_t offset = header.Read64(offsetAt);
    const uint64_t size = header.Read64(sizeAt);
    archive.offset = offset;
    archive.size = size;
    archive.present = size > kEmptyZipSize;
    if (!archive.present) {
        if (size > 0) {
            report.notes.push_back(archive.label + ": size " + std::to_string(size) +
                                   " is at most 22 bytes, so the device treats it as absent");
        }
        return;
    }
    const std::string where = archive.label + " (offset " + std::to_string(offset) + ", size " +
                              std::to_string(size) + ")";
    if (offset >> 32) {
        report.problems.push_back(where + ": offset has a non-zero high word; the device reads "
                                          "only the low 32 bits");
        return;
    }
    if (size >> 32) {
        report.problems.push_back(where + ": size has a non-zero high word");
        return;
    }
    if (offset < PackageHeader::kSize) {
        report.problems.push_back(where + ": overlaps the 78-byte header");
    }
    if (!ArchiveAddressable(offset, size)) {
        report.problems.push_back(where + ": ends beyond byte " +
                                  std::to_string(kAddressablePackageBytes) +
                                  ", the last the device addresses (signed 32-bit offsets)");
        return;
    }
    if (offset > package.Size() || size > package.Size() - offset) {
        report.problems.push_back(where + ": lies beyond the end of the file (" +
                                  std::to_string(package.Size()) + " bytes)");
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!package.Read(offset, bytes)) {
        report.problems.push_back(where + ": cannot be read: " + package.Error());
        return;
    }
    // As the device does after loading: the first two bytes become "PK".
    bytes[0] = 0x50;
    bytes[1] = 0x4B;
    ZipArchivePtr zip(
        ZipArchive::OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr));
    if (!zip) {
        report.problems.push_back(where + ": does not open as a zip archive");
        return;
    }
    archive.opened = true;
    ZipEntry summary; // a summary that cannot be had counts no entries
    static_cast<void>(ZipArchive::GetEntry(zip.get(), -1, &summary));
    const int32_t count = summary.index;
    if (isOs && count == 0) {
        report.problems.push_back(archive.label + ": has no entries");
    }
    RawArchive raw(bytes);
    const std::vector<RawEntryInfo> rawEntries = raw.Entries(count);
    std::map<uint32_t, std::string> targetsSeen;
    std::vector<ApplicationEntry> planned; // the application entries whose records read
    std::vector<size_t> plannedIndices;
    for (int32_t i = 0; i < count; ++i) {
        EntryReport entry;
        entry.index = i;
        if (static_cast<size_t>(i) < rawEntries.size()) {
            entry.storedName = rawEntries[i].storedName;
            entry.crc = rawEntries[i].crc;
            entry.method = rawEntries[i].method;
            entry.encrypted = rawEntries[i].flag & 1;
        }
        ZipEntry record;
        const ZipStatus status = ZipArchive::GetEntry(zip.get(), i, &record);
        if (status != ZipStatus::Ok) {
            entry.name = entry.storedName;
            archive.entries.push_back(entry);
            const bool unknownMethod = entry.method != 0 && entry.method != 8;
            report.problems.push_back(
                archive.label + " entry #" + std::to_string(i) + " " + Quote(entry.storedName) +
                ": " + (unknownMethod ? UnsupportedMethodText(entry.method) : StatusText(status)));
            continue;
        }
        entry.name = platform::Utf16ToUtf8(platform::WideView(record.name));
        if (static_cast<size_t>(i) < rawEntries.size() &&
            rawEntries[i].storedNameBytes >= static_cast<uint64_t>(kZipMaxPath)) {
            // The record keeps the name's first bytes only: the entry would be
            // taken for one of that shorter name.
            report.problems.push_back(
                archive.label + " entry " + Quote(entry.name) + ": its stored name has " +
                std::to_string(rawEntries[i].storedNameBytes) +
                " bytes; the device's zip reader keeps the first " +
                std::to_string(kZipMaxPath - 1) + " and takes it for this one");
        }
        entry.attributes = record.attributes;
        entry.compressedSize = record.compressedSize;
        entry.uncompressedSize = record.uncompressedSize;
        archive.entries.push_back(entry);
        const FlashTargetEntry* target = nullptr;
        if (isOs) {
            target = CheckOsEntryName(archive, entry, targetsSeen, report);
        } else {
            if (entry.name.starts_with(kAppEntryPrefix) && !ZipStoredNameIsUtf8(entry.storedName)) {
                report.problems.push_back(archive.label + " entry " + Quote(entry.name) +
                                          ": name is not UTF-8 (another code page, without the "
                                          "UTF-8 flag?); the device does not install it");
            }
            planned.push_back({std::u16string(platform::WideView(record.name)), record.attributes,
                               record.uncompressedSize});
            plannedIndices.push_back(archive.entries.size() - 1);
        }
        if (record.attributes & 0x10) {
            continue;
        }
        const uint64_t keep = target != nullptr ? PlacementBytesNeeded(*target) : 0;
        std::vector<uint8_t> head;
        const ZipStatus extracted = VerifyByExtracting(zip.get(), i, keep, head);
        if (extracted != ZipStatus::Ok) {
            const std::string why = extracted == ZipStatus::InflateFailed ? raw.DiagnoseDamage(i)
                                                                          : StatusText(extracted);
            report.problems.push_back(archive.label + " entry " + Quote(entry.name) + ": " + why);
        } else if (target != nullptr) {
            PlaceOsEntry(*target, entry, head, report);
        }
    }
    if (!isOs && planned.size() == static_cast<size_t>(count)) {
        CheckApplicationPlan(archive, planned, plannedIndices, report);
    }
}

std::string MethodName(uint32_t method) {
    if (method == 0) {
        return "stored";
    }
    if (method == 8) {
        return "deflate";
    }
    return "method " + std::to_string(method);
}

void FormatArchive(const ArchiveReport& archive, std::string& out) {
    char line[512];
    if (!archive.present) {
        out += archive.label + ": absent\n";
        return;
    }
    std::snprintf(line, sizeof(line), "%s: offset %llu, size %llu, %zu entries\n",
                  archive.label.c_str(), static_cast<unsigned long long>(archive.offset),
                  static_cast<unsigned long long>(archive.size), archive.entries.size());
    out += line;
    if (!archive.opened) {
        return;
    }
    std::snprintf(line, sizeof(line), "  %10s %10s  %-8s  %-7s  %-5s  %s\n", "size", "packed",
                  "crc-32", "method", "attr", "name");
    out += line;
    for (const EntryReport& entry : archive.entries) {
        std::snprintf(line, sizeof(line), "  %10u %10u  %08x  %-7s  0x%02x%s  ",
                      entry.uncompressedSize, entry.compressedSize, entry.crc,
                      MethodName(entry.method).c_str(), entry.attributes,
                      entry.encrypted ? "*" : " ");
        out += line + platform::EscapeControlCharacters(entry.name) + "\n";
    }
}

} // namespace

PackageReport InspectPackage(tools::PackageBytes& package) {
    PackageReport report;
    report.os.label = "OS archive";
    report.app.label = "application archive";
    report.fileSize = package.Size();
    if (package.Size() < PackageHeader::kSize) {
        report.problems.push_back("header: the file has " + std::to_string(package.Size()) +
                                  " bytes, fewer than the 78-byte header");
        return report;
    }
    PackageHeader header;
    if (!package.Read(0, header.bytes)) {
        report.problems.push_back("header: cannot be read: " + package.Error());
        return report;
    }
    report.magicValid = header.MagicValid();
    if (!report.magicValid) {
        report.problems.push_back("header: magic is not \"VT QX40 FWDATA\"; the device treats "
                                  "the package as missing");
        return report;
    }
    report.osVersion = header.OsVersion();
    report.updateKind = ComputeUpdateKind(header);
    if (report.updateKind == 0) {
        report.problems.push_back("header: neither archive is present, nothing to update");
    }
    InspectArchive(package, PackageHeader::kFlashOffsetAt, PackageHeader::kFlashSizeAt, true,
                   header, report.os, report);
    InspectArchive(package, PackageHeader::kAppOffsetAt, PackageHeader::kAppSizeAt, false, header,
                   report.app, report);
    if (report.fileSize > kAddressablePackageBytes) {
        report.notes.push_back(
            "the file has " + std::to_string(report.fileSize) +
            " bytes; the device reads only the header and the archives, which lie "
            "within the first " +
            std::to_string(kAddressablePackageBytes) + " bytes it addresses");
    }
    return report;
}

PackageReport InspectPackage(std::span<const uint8_t> package) {
    tools::MemoryPackage bytes(package);
    return InspectPackage(bytes);
}

std::string FormatReport(const PackageReport& report) {
    std::string out;
    out += "file size: " + std::to_string(report.fileSize) + " bytes\n";
    // False for a file that is too short as well, so the header fields and archives, which were
    // never filled in, are not printed.
    if (report.magicValid) {
        static const char* const kinds[] = {"nothing", "OS images", "application files",
                                            "OS images and application files"};
        out += "magic: VT QX40 FWDATA\n";
        out += "OS version: " + platform::Utf16ToUtf8(report.osVersion) + "\n";
        // The mask keeps the index within the four texts: bit 0 stands for OS images and bit 1 for
        // application files, so 3 means both.
        out += "update kind: " + std::to_string(report.updateKind) + " (" +
               kinds[report.updateKind & 3] + ")\n";
        FormatArchive(report.os, out);
        FormatArchive(report.app, out);
    }
    if (!report.placements.empty()) {
        out += "flash:\n";
        for (const OsImagePlacement& placement : report.placements) {
            out += "  " + placement.Line() + "\n";
        }
    }
    for (const std::string& note : report.notes) {
        out += "note: " + note + "\n";
    }
    for (const std::string& problem : report.problems) {
        out += "problem: " + problem + "\n";
    }
    // Notes do not count here: a package with notes but no problems is still reported as sound.
    out += report.Sound() ? "verdict: sound\n"
                          : "verdict: damaged (" + std::to_string(report.problems.size()) +
                                " problem" + (report.problems.size() == 1 ? "" : "s") + ")\n";
    return out;
}

} // namespace fwpack
