#include "package/ApplicationJournal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>

#include "archive/CCeFile.h"
#include "archive/ZipCrc32.h"
#include "package/ApplicationPlan.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

inline constexpr auto kJournalFile = UpgraderFilePath(u"INSTALL\\JOURNAL.DAT");
// The journal is written here and renamed into place when whole.
inline constexpr auto kJournalDraftFile = UpgraderFilePath(u"INSTALL\\JOURNAL.NEW");
const char16_t* const kJournalPath = kJournalFile.data();
const char16_t* const kJournalDraftPath = kJournalDraftFile.data();

constexpr std::string_view kJournalFormat = "qxupgrader installation journal 1\n";
constexpr std::string_view kFolderTag = "folder\t";
constexpr std::string_view kFileTag = "file\t";
constexpr std::string_view kEndTag = "end\t";
// No journal of an archive the device can hold comes near this.
constexpr int32_t kLargestJournal = 64 << 20;
constexpr size_t kWritePiece = 0x4000;

bool Exists(const std::u16string& path) {
    return platform::GetFileAttributes(path.c_str()) != platform::kInvalidFileAttributes;
}

// Deletes a file, read-only or not.
bool RemoveFile(const std::u16string& path) {
    platform::SetFileAttributes(path.c_str(), platform::kFileAttributeArchive);
    return platform::DeleteFile(path.c_str());
}

std::u16string InstallerFilePath(size_t index, std::u16string_view suffix) {
    const std::string number = std::to_string(index);
    std::u16string path(kInstallerFolder);
    path.push_back(u'\\');
    path.append(number.begin(), number.end());
    path.append(suffix);
    return path;
}

uint32_t Crc(std::string_view bytes) {
    return ZipCrc32(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string CrcText(uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(crc));
    return text;
}

// A path the journal may name: below the base folder, outside the upgrader's own.
bool IsApplicationPath(std::u16string_view path) {
    const auto within = [path](std::u16string_view folder) {
        return path.size() >= folder.size() &&
               platform::EqualsIgnoringAsciiCase(path.substr(0, folder.size()), folder) &&
               (path.size() == folder.size() || path[folder.size()] == u'\\' ||
                path[folder.size()] == u'/');
    };
    const std::u16string_view base(kApplicationBaseFolder);
    return path.size() > base.size() + 1 && within(base) && !within(kUpgraderFolder);
}

// One line of the journal's body, its tag taken off; false when it is none.
bool ParseLine(std::string_view line, Journal& journal) {
    if (line.starts_with(kFolderTag)) {
        const std::u16string path = platform::Utf8ToUtf16(line.substr(kFolderTag.size()));
        journal.folders.push_back(path);
        return IsApplicationPath(path);
    }
    if (!line.starts_with(kFileTag)) {
        return false;
    }
    line.remove_prefix(kFileTag.size());
    JournalFile file;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), file.entry);
    const size_t at = static_cast<size_t>(end - line.data());
    if (error != std::errc() || at + 3 > line.size() || line[at] != '\t' ||
        (line[at + 1] != '0' && line[at + 1] != '1') || line[at + 2] != '\t') {
        return false;
    }
    file.replaces = line[at + 1] == '1';
    file.path = platform::Utf8ToUtf16(line.substr(at + 3));
    journal.files.push_back(std::move(file));
    return IsApplicationPath(journal.files.back().path);
}

bool WriteAll(platform::Handle file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto piece = static_cast<uint32_t>(std::min(bytes.size(), kWritePiece));
        uint32_t written = 0;
        if (!platform::WriteFile(file, bytes.data(), piece, &written) || written != piece) {
            return false;
        }
        bytes.remove_prefix(piece);
    }
    return true;
}

// Writes the journal whole under its draft name, then renames it into place:
// a journal is there complete or not at all.
bool WriteJournal(const Journal& journal) {
    const std::string bytes = FormatJournal(journal);
    bool written = false;
    {
        const platform::UniqueHandle file(
            platform::CreateFileForWrite(kJournalDraftPath, platform::kFileAttributeNormal));
        written = platform::IsOpenHandle(file.get()) && WriteAll(file.get(), bytes);
    }
    if (!written || !platform::MoveFileReplacing(kJournalDraftPath, kJournalPath)) {
        platform::DebugPrintf(u"Failed to write the installation journal : %d\r\n",
                              static_cast<int>(platform::GetLastError()));
        RemoveFile(kJournalDraftPath);
        return false;
    }
    return true;
}

// The journal as its file holds it: nothing (and `unreadable` set) when the
// file could not be read, which says nothing about the journal; nothing when
// it is not a whole journal.
std::optional<Journal> ReadJournal(bool& unreadable) {
    unreadable = false;
    CCeFile file;
    if (file.Open(kJournalPath, u"rb") == 0) {
        return std::nullopt;
    }
    FileCloser closer(file);
    const int32_t size = file.GetSize();
    if (size < 0 || size > kLargestJournal) {
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        unreadable = true;
        return std::nullopt;
    }
    const BytesRead read = ReadBytes(file, bytes.data(), size);
    if (read.end != ReadEnd::Whole) {
        unreadable = read.end == ReadEnd::Failed;
        return std::nullopt;
    }
    return ParseJournal(bytes);
}

// Makes a folder of the switch; one that is there already is no failure.
bool MakeFolder(const std::u16string& path) {
    platform::CreateDirectory(path.c_str());
    const uint32_t attributes = platform::GetFileAttributes(path.c_str());
    if (attributes == platform::kInvalidFileAttributes ||
        (attributes & platform::kFileAttributeDirectory) == 0) {
        platform::DebugPrintf(u"Failed to make the folder %s : %d\r\n", path.c_str(),
                              static_cast<int>(platform::GetLastError()));
        return false;
    }
    return true;
}

// The old file aside, the new one into its place.
bool MoveIn(const JournalFile& file) {
    const bool moved =
        (!file.replaces ||
         platform::MoveFileReplacing(file.path.c_str(), KeptFilePath(file.entry).c_str())) &&
        platform::MoveFileReplacing(NewFilePath(file.entry).c_str(), file.path.c_str());
    if (!moved) {
        platform::DebugPrintf(u"Failed to install %s : %d\r\n", file.path.c_str(),
                              static_cast<int>(platform::GetLastError()));
    }
    return moved;
}

// Puts the old file of `file` back, whichever step of its switch was reached:
// with an old file, one that is kept aside goes back over whatever stands in
// its place; without one, a new file that is no longer under its new name has
// been moved in and goes. Each step can be done again after a cut.
bool PutBackFile(const JournalFile& file) {
    const std::u16string fresh = NewFilePath(file.entry);
    const std::u16string kept = KeptFilePath(file.entry);
    bool back = true;
    if (file.replaces) {
        back = !Exists(kept) || platform::MoveFileReplacing(kept.c_str(), file.path.c_str());
    } else if (!Exists(fresh) && Exists(file.path)) {
        back = RemoveFile(file.path);
    }
    if (!back) {
        platform::DebugPrintf(u"Failed to put back %s : %d\r\n", file.path.c_str(),
                              static_cast<int>(platform::GetLastError()));
        return false;
    }
    if (Exists(fresh)) {
        RemoveFile(fresh);
    }
    return true;
}

// Undoes the switch of `journal` as far as it went, the last file first, then
// removes the folders it made and, when everything is back, the journal.
bool PutBack(const Journal& journal) {
    bool back = true;
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        back = PutBackFile(*file) && back;
    }
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        platform::RemoveDirectory(folder->c_str());
    }
    return back && platform::DeleteFile(kJournalPath);
}

// The old files of a complete installation, each with its attributes cleared
// first. One that cannot be deleted (the old font may still be in use) is
// logged; the installer's clean-up tries it again.
void DeleteKeptFiles(const Journal& journal) {
    for (const JournalFile& file : journal.files) {
        if (file.replaces && !RemoveFile(KeptFilePath(file.entry))) {
            platform::DebugPrintf(u"Failed delete File %d\r\n",
                                  static_cast<int>(platform::GetLastError()));
        }
    }
}

} // namespace

std::u16string NewFilePath(size_t index) {
    return InstallerFilePath(index, u".NEW");
}

std::u16string KeptFilePath(size_t index) {
    return InstallerFilePath(index, u".OLD");
}

std::string FormatJournal(const Journal& journal) {
    std::string bytes(kJournalFormat);
    for (const std::u16string& folder : journal.folders) {
        bytes.append(kFolderTag).append(platform::Utf16ToUtf8(folder)).push_back('\n');
    }
    for (const JournalFile& file : journal.files) {
        bytes.append(kFileTag)
            .append(std::to_string(file.entry))
            .append(file.replaces ? "\t1\t" : "\t0\t")
            .append(platform::Utf16ToUtf8(file.path))
            .push_back('\n');
    }
    const uint32_t crc = Crc(bytes);
    bytes.append(kEndTag).append(CrcText(crc)).push_back('\n');
    return bytes;
}

std::optional<Journal> ParseJournal(std::string_view bytes) {
    // The last line: the tag and eight hex digits.
    constexpr size_t kEndLine = kEndTag.size() + 8 + 1;
    if (bytes.size() < kJournalFormat.size() + kEndLine || !bytes.starts_with(kJournalFormat) ||
        bytes.back() != '\n') {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - kEndLine);
    const std::string_view end = bytes.substr(body.size());
    if (!end.starts_with(kEndTag) || end.substr(kEndTag.size(), 8) != CrcText(Crc(body))) {
        return std::nullopt;
    }
    Journal journal;
    std::string_view lines = body.substr(kJournalFormat.size());
    while (!lines.empty()) {
        const size_t newline = lines.find('\n');
        if (newline == std::string_view::npos || !ParseLine(lines.substr(0, newline), journal)) {
            return std::nullopt;
        }
        lines.remove_prefix(newline + 1);
    }
    return journal;
}

bool SwitchToNewFiles(const Journal& journal) {
    if (!WriteJournal(journal)) {
        return false;
    }
    const bool folders = std::all_of(journal.folders.begin(), journal.folders.end(), MakeFolder);
    const bool files = folders && std::all_of(journal.files.begin(), journal.files.end(), MoveIn);
    // Deleting the journal is the step that completes the installation.
    if (!files || !platform::DeleteFile(kJournalPath)) {
        if (files) {
            platform::DebugPrintf(u"Failed to complete the installation journal : %d\r\n",
                                  static_cast<int>(platform::GetLastError()));
        }
        PutBack(journal);
        return false;
    }
    DeleteKeptFiles(journal);
    return true;
}

void RecoverInstallation() {
    if (platform::GetFileAttributes(kInstallerFolder) == platform::kInvalidFileAttributes) {
        return;
    }
    if (platform::GetFileAttributes(kJournalPath) != platform::kInvalidFileAttributes) {
        bool unreadable = false;
        const std::optional<Journal> journal = ReadJournal(unreadable);
        if (unreadable) {
            // Removing it would lose the old files it keeps aside.
            platform::DebugPrintf(u"The installation journal cannot be read; it stays with its "
                                  u"files\r\n");
            return;
        }
        if (!journal) {
            // Nothing can say where its files belong; a new installation
            // replaces every file anyway.
            platform::DebugPrintf(
                u"The installation journal is damaged; its files are removed\r\n");
            RemoveFile(kJournalPath);
        } else {
            platform::DebugPrintf(
                u"An installation was interrupted; the old files are put back\r\n");
            if (!PutBack(*journal)) {
                return;
            }
        }
    }
    RemoveInstallerFiles();
}

bool InstallationPending() {
    return platform::GetFileAttributes(kJournalPath) != platform::kInvalidFileAttributes;
}

void RemoveInstallerFiles() {
    std::vector<platform::FolderEntry> entries;
    if (InstallationPending() || !platform::ListFolder(kInstallerFolder, entries)) {
        return;
    }
    for (const platform::FolderEntry& entry : entries) {
        if ((entry.attributes & platform::kFileAttributeDirectory) == 0) {
            RemoveFile(std::u16string(kInstallerFolder) + u"\\" + entry.name);
        }
    }
    platform::RemoveDirectory(kInstallerFolder);
}
