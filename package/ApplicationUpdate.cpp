#include "package/ApplicationUpdate.h"

#include <cstdio>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "archive/CCeFile.h"
#include "archive/ZipArchive.h"
#include "flash/ProgressSegment.h"
#include "package/PackageTrust.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"

namespace {

constexpr size_t kPrefixUnits = std::size(kApplicationEntryPrefix) - 1;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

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
    marker.Write(line.data(), 1, static_cast<int32_t>(line.size()));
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

std::u16string InstalledPath(const std::u16string& relative) {
    return std::u16string(kApplicationBaseFolder) + u"\\" + relative;
}

// ASCII letters upper-cased: the flash file system ignores their case.
std::u16string FoldedCase(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
    return text;
}

// The entries extracted so far, each under its temporary name beside its
// target; nothing is installed until every entry has been extracted and checked.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // What was not installed is removed: a failed installation leaves no trace.
    ~StagedFiles() {
        for (const std::u16string& relative : relatives_) {
            RemoveFile(InstalledPath(relative + kApplicationTemporarySuffix));
        }
    }

    // Extracts entry `index` to the temporary name of `relative` (the reader
    // checks its CRC); an entry of the same target again replaces it.
    bool Extract(ZipArchive* archive, int32_t index, const std::u16string& relative) {
        const std::u16string temporary = relative + kApplicationTemporarySuffix;
        const uint32_t target = platform::GetFileAttributes(InstalledPath(relative).c_str());
        if (target != platform::kInvalidFileAttributes &&
            (target & platform::kFileAttributeDirectory) != 0) {
            platform::DebugPrintf(u"A folder stands where a file goes : %s\r\n", relative.c_str());
            return false;
        }
        if (folded_.insert(FoldedCase(relative)).second) {
            relatives_.push_back(relative);
        }
        return ZipArchive::ExtractToFile(archive, index, temporary.c_str()) == ZipStatus::Ok;
    }

    // Renames every temporary file over its target, each in one step: a cut
    // leaves every file old or new. The font and read-only files keep their
    // handling: the attributes cleared first; the font deleted when it cannot be
    // replaced. False at the first that cannot be installed.
    bool Install() {
        while (!relatives_.empty()) {
            const std::u16string relative = relatives_.front();
            const std::u16string target = InstalledPath(relative);
            const std::u16string temporary = target + kApplicationTemporarySuffix;
            MakeWritable(target);
            bool moved = platform::MoveFileReplacing(temporary.c_str(), target.c_str());
            if (!moved && relative.starts_with(kApplicationFontEntry)) {
                RemoveOldFont();
                moved = platform::MoveFileReplacing(temporary.c_str(), target.c_str());
            }
            if (!moved) {
                platform::DebugPrintf(u"Failed to install %s : %d\r\n", relative.c_str(),
                                      static_cast<int>(platform::GetLastError()));
                return false;
            }
            relatives_.erase(relatives_.begin());
        }
        return true;
    }

private:
    static void RemoveFile(const std::u16string& path) {
        platform::SetFileAttributes(path.c_str(), platform::kFileAttributeArchive);
        platform::DeleteFile(path.c_str());
    }
    // A read-only target must not stop its replacement.
    static void MakeWritable(const std::u16string& target) {
        const uint32_t attributes = platform::GetFileAttributes(target.c_str());
        if (attributes != platform::kInvalidFileAttributes &&
            (attributes & platform::kFileAttributeDirectory) == 0) {
            platform::SetFileAttributes(target.c_str(), platform::kFileAttributeArchive);
        }
    }
    // The font in use is deleted when it cannot be replaced in place.
    static void RemoveOldFont() {
        platform::SetFileAttributes(kApplicationFontPath, platform::kFileAttributeArchive);
        if (!platform::DeleteFile(kApplicationFontPath)) {
            platform::DebugPrintf(u"Failed delete File %d\r\n",
                                  static_cast<int>(platform::GetLastError()));
        }
    }

    std::vector<std::u16string> relatives_;
    std::set<std::u16string> folded_;
};

// Removes the temporary files an interrupted installation left below `folder`.
void RemoveLeftTemporaries(const std::u16string& folder, int depth) {
    std::vector<platform::FolderEntry> entries;
    if (depth > kApplicationFolderDepth || !platform::ListFolder(folder.c_str(), entries)) {
        return;
    }
    const std::u16string_view suffix(kApplicationTemporarySuffix);
    for (const platform::FolderEntry& entry : entries) {
        const std::u16string path = folder + u"\\" + entry.name;
        if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
            RemoveLeftTemporaries(path, depth + 1);
        } else if (entry.name.size() > suffix.size() && entry.name.ends_with(suffix)) {
            platform::SetFileAttributes(path.c_str(), platform::kFileAttributeArchive);
            if (!platform::DeleteFile(path.c_str())) {
                platform::DebugPrintf(u"Failed delete File %d\r\n",
                                      static_cast<int>(platform::GetLastError()));
            }
        }
    }
}

enum class EntryOutcome { Extracted, Skipped, Failed };

// What an entry's path below the base folder names. Zip writers store folders
// as names ending in a separator, and many store one for the archive's own
// folder ("Application Data/"); a segment "." names the folder it is in.
enum class EntryForm { BaseFolder, Folder, File };

struct EntryPath {
    EntryForm form;
    std::u16string folder; // a folder entry's path, its segments joined by '\'
};

EntryPath PathOf(std::u16string_view relative) {
    std::u16string folder;
    size_t segmentStart = 0;
    bool lastNamesFolder = true;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || IsSeparator(relative[i])) {
            const std::u16string_view segment = relative.substr(segmentStart, i - segmentStart);
            lastNamesFolder = segment.empty() || segment == u".";
            if (!lastNamesFolder) {
                folder.append(folder.empty() ? u"" : u"\\").append(segment);
            }
            segmentStart = i + 1;
        }
    }
    if (folder.empty()) {
        return {EntryForm::BaseFolder, {}};
    }
    return lastNamesFolder ? EntryPath{EntryForm::Folder, folder} : EntryPath{EntryForm::File, {}};
}

// Makes the folder of a folder entry and its parents; false when something
// other than a folder stands there.
bool MakeFolder(const std::u16string& folder) {
    CreateDirectoryChain(kApplicationBaseFolder, (u"\\" + folder).c_str());
    const uint32_t attributes = platform::GetFileAttributes(InstalledPath(folder).c_str());
    if (attributes == platform::kInvalidFileAttributes ||
        (attributes & platform::kFileAttributeDirectory) == 0) {
        platform::DebugPrintf(u"A file stands where a folder goes : %s\r\n", folder.c_str());
        return false;
    }
    return true;
}

// Extracts entry `index` (to its temporary name) when it lies below the
// application folder; a folder entry makes its folders at once.
EntryOutcome ExtractEntry(const UpgradeContext& controller, ZipArchive* archive, int32_t index,
                          const ZipEntry& entry, StagedFiles& staged) {
    const std::u16string_view name = EntryName(entry);
    if (!name.starts_with(kApplicationEntryPrefix)) {
        return EntryOutcome::Skipped;
    }
    const std::u16string rest(name.substr(kPrefixUnits));
    platform::DebugPrintf(u"Deflate = %s\r\n", rest.c_str());
    const std::optional<std::u16string> relative = SafeRelativePath(rest);
    if (!relative) {
        platform::DebugPrintf(u"Skipped entry outside the application folder : %s\r\n",
                              rest.c_str());
        return EntryOutcome::Skipped;
    }
    if (KeptForTrustCommit(controller, *relative)) {
        platform::DebugPrintf(u"Kept for the end of the run : %s\r\n", relative->c_str());
        return EntryOutcome::Skipped;
    }
    bool extracted = true;
    const EntryPath path = PathOf(*relative);
    switch (path.form) {
    case EntryForm::BaseFolder:
        break; // the base folder exists: nothing to install
    case EntryForm::Folder:
        extracted = MakeFolder(path.folder);
        break;
    case EntryForm::File:
        extracted = staged.Extract(archive, index, *relative);
        break;
    }
    if (!extracted) {
        platform::DebugPrintf(u"Fail to Upgrade\r\n");
        return EntryOutcome::Failed;
    }
    return EntryOutcome::Extracted;
}

// Sum of every entry's uncompressed size, installed or not. Empty (with its log
// line) when a record cannot be read: the archive is damaged.
std::optional<uint64_t> TotalSize(ZipArchive* archive, int32_t count) {
    uint64_t total = 0;
    for (int32_t j = 0; j < count; ++j) {
        ZipEntry entry;
        const ZipStatus status = ZipArchive::GetEntry(archive, j, &entry);
        if (status != ZipStatus::Ok) {
            platform::DebugPrintf(u"Damaged archive entry %d : %#x\r\n", j,
                                  static_cast<unsigned>(status));
            return std::nullopt;
        }
        total += entry.uncompressedSize;
    }
    return total;
}

// Extracts the entries in index order, then installs them all; false after the
// first entry that fails, with every installed file as it was.
bool InstallEntries(UpgradeContext& controller, ZipArchive* archive, int32_t count,
                    uint64_t total) {
    StagedFiles staged;
    uint64_t installed = 0;
    for (int32_t j = 0; j < count; ++j) {
        ZipEntry entry;
        const ZipStatus status = ZipArchive::GetEntry(archive, j, &entry);
        platform::Sleep(kApplicationEntryPauseMs);
        if (status != ZipStatus::Ok) {
            platform::DebugPrintf(u"Damaged archive entry %d : %#x\r\n", j,
                                  static_cast<unsigned>(status));
            return false;
        }
        const EntryOutcome outcome = ExtractEntry(controller, archive, j, entry, staged);
        if (outcome == EntryOutcome::Failed) {
            return false;
        }
        if (outcome == EntryOutcome::Extracted) {
            installed += entry.uncompressedSize;
            controller.ReportProgress(
                SegmentPercent(controller.progressStart, controller.progressEnd, installed, total),
                true);
        }
    }
    return staged.Install();
}

} // namespace

std::string FormatMarkerLine(const platform::SystemTime& time) {
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "%d-%d-%d;%d-%d-%d\n", time.year,
                                     time.month, time.day, time.hour, time.minute, time.second);
    return std::string(line, length > 0 ? static_cast<size_t>(length) : 0);
}

std::optional<std::u16string> SafeRelativePath(std::u16string_view relative) {
    // Absolute forms would make the archive reader ignore the base folder.
    for (;;) {
        if (!relative.empty() && IsSeparator(relative.front())) {
            relative.remove_prefix(1);
        } else if (relative.size() >= 2 && relative[1] == u':') {
            relative.remove_prefix(2);
        } else {
            break;
        }
    }
    size_t segmentStart = 0;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || IsSeparator(relative[i])) {
            if (relative.substr(segmentStart, i - segmentStart) == u"..") {
                return std::nullopt;
            }
            segmentStart = i + 1;
        }
    }
    return std::u16string(relative);
}

int32_t UpdateApplication(UpgradeContext& controller) {
    platform::CreateDirectory(kApplicationMarkerFolder);
    if (!WriteMarker()) {
        controller.ShowFailure(MessageText::UpgradeFail);
        return 0;
    }

    // An installation a cut interrupted left its temporary files.
    RemoveLeftTemporaries(kApplicationBaseFolder, 0);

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

    ZipEntry summary;
    ZipArchive::GetEntry(archive.get(), -1, &summary);
    platform::DebugPrintf(u"numentries = %d, %d\r\n", summary.index,
                          static_cast<int>(summary.uncompressedSize));
    const int32_t count = summary.index;

    const std::optional<uint64_t> total = TotalSize(archive.get(), count);
    ZipArchive::SetBaseDirectory(archive.get(), kApplicationBaseFolder);
    if (!total || !InstallEntries(controller, archive.get(), count, *total)) {
        archive.reset();
        buffer.reset();
        controller.ShowFailure(MessageText::UpgradeFail);
        return 0;
    }

    archive.reset();
    buffer.reset();
    platform::DeleteFile(kApplicationMarkerPath);
    return 1;
}
