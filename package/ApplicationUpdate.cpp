#include "package/ApplicationUpdate.h"

#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/CCeFile.h"
#include "archive/ZipArchive.h"
#include "flash/ProgressSegment.h"
#include "flash/UpgraderFiles.h"
#include "package/ApplicationJournal.h"
#include "package/PackageTrust.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"

namespace {

constexpr size_t kPrefixUnits = std::size(kApplicationEntryPrefix) - 1;

// An entry name up to its terminator, never past the record's array.
std::u16string_view EntryName(const ZipEntry& entry) {
    size_t length = 0;
    while (length < std::size(entry.name) && entry.name[length] != 0) {
        ++length;
    }
    return {entry.name, length};
}

// Leaves the marker with the start time; false when it cannot be created.
bool WriteMarker() {
    CCeFile marker;
    if (marker.Open(kApplicationMarkerPath, u"w") == 0) {
        return false;
    }
    const std::string line = FormatMarkerLine(platform::GetLocalTime());
    // The marker's presence is what tells of an unfinished installation; its
    // line only says when it started.
    static_cast<void>(marker.Write(line.data(), 1, static_cast<int32_t>(line.size())));
    marker.Close();
    return true;
}

bool OpenPackage(CCeFile& package) {
    return package.Open(kPackagePath, u"rb") != 0 ||
           package.Open(kPackageAlternatePath, u"rb") != 0;
}

// True when the file holds every byte the header claims for the archive. Checked
// before the buffer is allocated, since the size comes straight from the header.
bool ArchiveFits(CCeFile& package, const PackageHeader& header) {
    return PackageHoldsArchive(package, header.AppArchiveOffset(), header.AppArchiveSize());
}

// Reads the application archive, as stored, out of the package and closes the
// package. Empty on failure, with its log line written.
std::optional<std::vector<uint8_t>> LoadArchive(CCeFile& package, const PackageHeader& header) {
    if (!ArchiveFits(package, header)) {
        package.Close();
        platform::DebugPrintf(u"Invalid Data file Size\r\n");
        return std::nullopt;
    }
    // ArchiveFits keeps offset + size within what signed 32-bit offsets address.
    const auto size = static_cast<int32_t>(header.AppArchiveSize());
    const auto offset = static_cast<int32_t>(header.AppArchiveOffset());
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        package.Close();
        platform::DebugPrintf(u"Not enough memory for the application archive : %d\r\n", size);
        return std::nullopt;
    }
    const bool positioned = package.Seek(offset, 0) != 0;
    const int32_t read = positioned ? package.Read(buffer.data(), 1, size) : 0;
    package.Close();
    if (!positioned || read != size) {
        platform::DebugPrintf(u"Invalid Data file Size\r\n");
        return std::nullopt;
    }
    return buffer;
}

// The entries' records as the plan takes them, and the sum of every entry's
// uncompressed size, installed or not. Empty (with its log line) when a record
// cannot be read: the archive is damaged.
struct ArchiveEntries {
    std::vector<ApplicationEntry> entries;
    uint64_t total = 0;
};

std::optional<ArchiveEntries> ReadEntries(ZipArchive* archive, int32_t count) {
    ArchiveEntries read;
    read.entries.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t j = 0; j < count; ++j) {
        ZipEntry entry;
        const ZipStatus status = ZipArchive::GetEntry(archive, j, &entry);
        if (status != ZipStatus::Ok) {
            platform::DebugPrintf(u"Damaged archive entry %d : %#x\r\n", j,
                                  static_cast<unsigned>(status));
            return std::nullopt;
        }
        read.entries.push_back({std::u16string(EntryName(entry)), entry.attributes,
                                entry.uncompressedSize, entry.nameCut});
        read.total += entry.uncompressedSize;
    }
    return read;
}

// The entries of the device's folders an installation puts files into, each
// folder listed once however many entries go there, so that looking at the
// device costs what the folders hold, once.
class DeviceFolders {
public:
    // What stands at `path` (a device path): its entry as the folder lists it
    // (the name spelled as on the device), or null when nothing does.
    const platform::FolderEntry* Find(std::u16string_view path) {
        const size_t split = path.rfind(u'\\');
        const Listing& listing = ListingOf(path.substr(0, split));
        const std::u16string_view name = path.substr(split + 1);
        const auto found = listing.byName.find(FoldedName(name));
        if (found == listing.byName.end()) {
            return nullptr;
        }
        // The entry spelled as asked for, else the first in name order, as
        // paths are matched.
        const platform::FolderEntry* best = nullptr;
        for (const size_t at : found->second) {
            const platform::FolderEntry& entry = listing.entries[at];
            if (entry.name == name) {
                return &entry;
            }
            best = best == nullptr || entry.name < best->name ? &entry : best;
        }
        return best;
    }

private:
    struct Listing {
        std::vector<platform::FolderEntry> entries;
        std::unordered_map<std::u16string, std::vector<size_t>> byName; // folded
    };

    const Listing& ListingOf(std::u16string_view folder) {
        const auto [listing, added] = listings_.try_emplace(FoldedName(folder));
        if (added) {
            // A folder that is not there has no entries.
            platform::ListFolder(std::u16string(folder).c_str(), listing->second.entries);
            for (size_t at = 0; at < listing->second.entries.size(); ++at) {
                listing->second.byName[FoldedName(listing->second.entries[at].name)].push_back(at);
            }
        }
        return listing->second;
    }

    std::unordered_map<std::u16string, Listing> listings_;
};

bool IsFolder(const platform::FolderEntry& entry) {
    return (entry.attributes & platform::kFileAttributeDirectory) != 0;
}

// The journal of the switch the plan asks for, from what the device holds
// now: a planned folder must be a folder or missing, a file's place a file or
// missing; a file that is there is replaced under its own spelling. Empty
// (with its log line) when something else stands there.
std::optional<Journal> JournalFor(const ApplicationPlan& plan) {
    DeviceFolders device;
    Journal journal;
    for (const std::u16string& folder : plan.folders) {
        const std::u16string path = InstalledDevicePath(folder);
        const platform::FolderEntry* entry = device.Find(path);
        if (entry == nullptr) {
            journal.folders.push_back(path);
        } else if (!IsFolder(*entry)) {
            platform::DebugPrintf(u"A file stands where a folder goes : %s\r\n", path.c_str());
            return std::nullopt;
        }
    }
    for (size_t j = 0; j < plan.entries.size(); ++j) {
        if (plan.entries[j].use != EntryUse::File) {
            continue;
        }
        std::u16string path = InstalledDevicePath(plan.entries[j].path);
        const platform::FolderEntry* entry = device.Find(path);
        if (entry != nullptr && IsFolder(*entry)) {
            platform::DebugPrintf(u"A folder stands where a file goes : %s\r\n", path.c_str());
            return std::nullopt;
        }
        if (entry != nullptr) {
            path.replace(path.rfind(u'\\') + 1, std::u16string::npos, entry->name);
        }
        journal.files.push_back({j, std::move(path), entry != nullptr});
    }
    return journal;
}

// The installer's folder, where the new files are extracted.
bool MakeInstallerFolder() {
    if (!MakeUpgraderFolder()) {
        return false;
    }
    platform::CreateDirectory(kInstallerFolder);
    const uint32_t attributes = platform::GetFileAttributes(kInstallerFolder);
    if (attributes == platform::kInvalidFileAttributes ||
        (attributes & platform::kFileAttributeDirectory) == 0) {
        platform::DebugPrintf(u"The installer's folder cannot be made : %d\r\n",
                              static_cast<int>(platform::GetLastError()));
        return false;
    }
    return true;
}

// Extracts entry `index` to its new file in the installer's folder (the
// reader checks its CRC); false with the entry and the cause logged.
bool ExtractNewFile(ZipArchive* archive, size_t index, const ApplicationEntry& entry) {
    const std::u16string target = NewFilePath(index);
    const ZipStatus status =
        ZipArchive::ExtractToFile(archive, static_cast<int32_t>(index), target.c_str());
    if (status == ZipStatus::Ok) {
        return true;
    }
    const uint32_t error = platform::GetLastError();
    const std::u16string name = PrintableEntryName(entry.name);
    if (status == ZipStatus::WriteFailed && error == platform::kErrorDiskFull) {
        platform::DebugPrintf(u"Failed to extract %s : the flash file system is full\r\n",
                              name.c_str());
    } else {
        platform::DebugPrintf(u"Failed to extract %s : status %#x, error %d\r\n", name.c_str(),
                              static_cast<unsigned>(status), static_cast<int>(error));
    }
    return false;
}

// Goes through the entries in archive order, 50 ms each, extracting every
// planned file and reporting progress per installed entry; false at the first
// that fails.
bool ExtractEntries(UpgradeContext& controller, ZipArchive* archive, const ApplicationPlan& plan,
                    const ArchiveEntries& read) {
    uint64_t installed = 0;
    for (size_t j = 0; j < plan.entries.size(); ++j) {
        platform::Sleep(kApplicationEntryPauseMs);
        const PlannedEntry& planned = plan.entries[j];
        const ApplicationEntry& entry = read.entries[j];
        if (planned.use == EntryUse::Outside) {
            continue;
        }
        const std::u16string rest = PrintableEntryName(entry.name.substr(kPrefixUnits));
        platform::DebugPrintf(u"Deflate = %s\r\n", rest.c_str());
        if (planned.use == EntryUse::LeavesBase) {
            platform::DebugPrintf(u"Skipped entry outside the application folder : %s\r\n",
                                  rest.c_str());
            continue;
        }
        if (planned.use == EntryUse::File && !ExtractNewFile(archive, j, entry)) {
            return false;
        }
        installed += entry.size;
        controller.ReportProgress(
            SegmentPercent(controller.progressStart, controller.progressEnd, installed, read.total),
            true);
    }
    return true;
}

// On a device with trusted keys, the keys and security version files are the
// run's to write, after every step succeeded: the installer leaves them out.
void LeaveTrustFilesOut(const UpgradeContext& controller, ApplicationPlan& plan) {
    for (PlannedEntry& planned : plan.entries) {
        if (planned.use == EntryUse::File && KeptForTrustCommit(controller, planned.path)) {
            platform::DebugPrintf(u"Kept for the end of the run : %s\r\n", planned.path.c_str());
            planned.use = EntryUse::Outside;
        }
    }
}

// Plans the installation, extracts every new file and switches to them; false
// with the cause logged and every file as it was.
bool Install(UpgradeContext& controller, ZipArchive* archive, int32_t count) {
    const std::optional<ArchiveEntries> read = ReadEntries(archive, count);
    if (!read) {
        return false;
    }
    ApplicationPlan plan = PlanApplication(read->entries);
    if (!plan.Sound()) {
        const std::u16string name = PrintableEntryName(read->entries[plan.problem->entry].name);
        platform::DebugPrintf(u"Refused entry %s : %s\r\n", name.c_str(),
                              plan.problem->reason.c_str());
        return false;
    }
    LeaveTrustFilesOut(controller, plan);
    const std::optional<Journal> journal = JournalFor(plan);
    if (!journal || !MakeInstallerFolder()) {
        return false;
    }
    // Fails only without an archive, which the caller has.
    static_cast<void>(ZipArchive::SetBaseDirectory(archive, kApplicationBaseFolder));
    return ExtractEntries(controller, archive, plan, *read) && SwitchToNewFiles(*journal);
}

} // namespace

std::string FormatMarkerLine(const platform::SystemTime& time) {
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "%d-%d-%d;%d-%d-%d\n", time.year,
                                     time.month, time.day, time.hour, time.minute, time.second);
    return std::string(line, length > 0 ? static_cast<size_t>(length) : 0);
}

int32_t UpdateApplication(UpgradeContext& controller) {
    // An installation a cut interrupted is undone first: its files would stand
    // in this one's way.
    RecoverInstallation();

    platform::CreateDirectory(kApplicationMarkerFolder);
    if (!WriteMarker()) {
        controller.ShowFailure(MessageText::UpgradeFail);
        return 0;
    }

    CCeFile package;
    if (!OpenPackage(package)) {
        platform::DebugPrintf(u"Upgrade File is not exist\r\n");
        controller.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }

    controller.progressStart = controller.progressEnd;
    controller.progressEnd = 100;

    // Declared before the archive, so that the archive is closed first.
    std::optional<std::vector<uint8_t>> buffer = LoadArchive(package, controller.header);
    if (!buffer) {
        controller.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    if (!AcceptLoadedArchive(controller, PackagePart::AppArchive, *buffer)) {
        return 0;
    }
    ZipArchivePtr archive(
        ZipArchive::OpenFromMemory(buffer->data(), static_cast<uint32_t>(buffer->size()), nullptr));
    if (!archive) {
        platform::DebugPrintf(u"Application archive does not open\r\n");
        controller.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }

    ZipEntry summary; // a summary that cannot be had counts no entries
    static_cast<void>(ZipArchive::GetEntry(archive.get(), -1, &summary));
    platform::DebugPrintf(u"numentries = %d, %d\r\n", summary.index,
                          static_cast<int>(summary.uncompressedSize));

    const bool installed = Install(controller, archive.get(), summary.index);
    archive.reset();
    buffer.reset();
    // The new files of a failure, and the installer's folder.
    RemoveInstallerFiles();
    if (!installed) {
        platform::DebugPrintf(u"Fail to Upgrade\r\n");
        controller.ShowFailure(MessageText::UpgradeFail);
        return 0;
    }
    platform::DeleteFile(kApplicationMarkerPath);
    return 1;
}
