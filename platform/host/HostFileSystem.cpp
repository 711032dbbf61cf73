// The device's files on the host, below DEVICE/fs.
//
// Attributes: read-only is a file without any write permission bit. The device's
// rule that a read-only file cannot be replaced, written or deleted is checked
// here from the mode bits, so that it holds even for a process running as root.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "platform/host/FileDescriptor.h"
#include "platform/host/FolderEntries.h"
#include "platform/host/FolderListings.h"
#include "platform/host/HostErrors.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/FileFaults.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// An open file: owns its descriptor.
class FileHandle final : public KernelObject {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    int Fd() const { return fd_.Get(); }

private:
    host::FileDescriptor fd_;
};

FileHandle* AsFile(Handle handle) {
    return IsOpenHandle(handle) ? dynamic_cast<FileHandle*>(handle) : nullptr;
}

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kReadOnlyFileMode = S_IRUSR | S_IRGRP | S_IROTH;

bool IsReadOnlyMode(mode_t mode) {
    return (mode & kWriteBits) == 0;
}

// After the device's power went (a file system fault point) nothing changes.
bool PowerGone() {
    if (sim::FilePowerCut()) {
        SetLastError(kErrorNotReady);
        return true;
    }
    return false;
}

// Maps a device path, or sets the last error and gives nothing.
std::optional<std::string> MapOrFail(const char16_t* path) {
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    std::optional<std::string> host = sim::MapDevicePathString(WideView(path));
    if (!host) {
        SetLastError(kErrorPathNotFound);
    }
    return host;
}

// Maps the device path of a call that changes the file system: nothing, with
// the last error set, once the power is cut or for a path off the device.
std::optional<std::string> MapForChange(const char16_t* path) {
    if (PowerGone()) {
        return std::nullopt;
    }
    return MapOrFail(path);
}

// Asks the simulated device's hook whether a change may happen; false with the
// last error it gives when not.
bool ChangeRefused(sim::FileChange change, const char16_t* path, const char16_t* target = nullptr) {
    const uint32_t refused = sim::AskFileChange(
        change, WideView(path), target != nullptr ? WideView(target) : std::u16string_view());
    if (refused != kErrorSuccess) {
        SetLastError(refused);
        return true;
    }
    return false;
}

// A missing entry: "file not found" when its folder exists, else "path not found".
uint32_t MissingError(const std::string& host) {
    struct stat st {};
    const size_t slash = host.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : host.substr(0, slash);
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound
                                                                   : kErrorPathNotFound;
}

// Sets the last error for a failed call on `host` from errno.
void FailWithErrno(const std::string& host, int error) {
    if (error == ENOENT) {
        SetLastError(MissingError(host));
    } else {
        host::SetLastErrorFromErrno(error);
    }
}

// The entry's status (of a link itself with `Link::Own`); false with the last
// error set when there is none.
enum class Link { Follow, Own };
bool StatOrFail(const std::string& host, struct stat& st, Link link = Link::Follow) {
    const int status = link == Link::Own ? ::lstat(host.c_str(), &st) : ::stat(host.c_str(), &st);
    if (status != 0) {
        FailWithErrno(host, errno);
        return false;
    }
    return true;
}

// The device attributes of an entry. A folder's read-only mode shows when
// `folderReadOnly` (a folder's own attributes), not in a folder's listing.
uint32_t AttributesOf(const struct stat& st, bool folderReadOnly) {
    uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
    if (IsReadOnlyMode(st.st_mode) && (folderReadOnly || !S_ISDIR(st.st_mode))) {
        attributes |= kFileAttributeReadOnly;
    }
    return attributes;
}

// Device file times count 100 ns from 1601; host times are seconds from 1970.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

std::optional<timespec> ToTimespec(const FileTime& time) {
    const uint64_t value = ToUint64(time);
    if (value > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const int64_t relative = static_cast<int64_t>(value) - kFileTimeUnixEpoch;
    int64_t seconds = relative / kFileTimeUnitsPerSecond;
    int64_t remainder = relative % kFileTimeUnitsPerSecond;
    if (remainder < 0) {
        --seconds;
        remainder += kFileTimeUnitsPerSecond;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(remainder * 100);
    return ts;
}

// The stdio mode for a device mode string ("rb", "w", "r+", "wt", ...).
struct StreamMode {
    std::string posix;
    bool writes = false;
};

std::optional<StreamMode> ConvertMode(const char16_t* mode) {
    if (mode == nullptr || (mode[0] != u'r' && mode[0] != u'w' && mode[0] != u'a')) {
        return std::nullopt;
    }
    bool plus = false;
    bool exclusive = false;
    for (const char16_t* p = mode + 1; *p != 0; ++p) {
        switch (*p) {
        case u'+':
            plus = true;
            break;
        case u'x':
            exclusive = true;
            break;
        case u'b':
        case u't':
        case u'c':
        case u'n':
        case u'N':
        case u'S':
        case u'R':
        case u'T':
        case u'D':
            break; // text/commit/caching hints: no host meaning
        case u',':
            p += WideLength(p) - 1; // an encoding suffix ("ccs=..."): ignored
            break;
        default:
            return std::nullopt;
        }
    }
    StreamMode result;
    result.posix.push_back(static_cast<char>(mode[0]));
    if (plus) {
        result.posix.push_back('+');
    }
    if (exclusive && mode[0] == u'w') {
        result.posix.push_back('x');
    }
    // Binary always (no text translation on the host); close-on-exec so that a
    // started program does not inherit the device's files.
    result.posix += "be";
    result.writes = mode[0] != u'r' || plus;
    return result;
}

} // namespace

Handle CreateFileForWrite(const char16_t* path, uint32_t attributes) {
    const std::optional<std::string> host = MapForChange(path);
    if (!host) {
        return kInvalidHandle;
    }
    struct stat st {};
    const bool existed = ::stat(host->c_str(), &st) == 0;
    if (existed && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        // A folder, a device node or a read-only file is never replaced.
        SetLastError(kErrorAccessDenied);
        return kInvalidHandle;
    }
    const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // With "create always", a missing entry means its folder is missing.
        if (errno == ENOENT) {
            SetLastError(kErrorPathNotFound);
        } else {
            host::SetLastErrorFromErrno(errno);
        }
        return kInvalidHandle;
    }
    if ((attributes & kFileAttributeReadOnly) != 0) {
        // The handle just made stays writable; later opens see a read-only file.
        ::fchmod(fd, kReadOnlyFileMode);
    }
    // Like the platform: a replaced file reports that it existed.
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
    return std::make_unique<FileHandle>(fd).release();
}

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    FileHandle* const handle = AsFile(file);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (data == nullptr && size != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    switch (sim::TakeFileWrite()) {
    case sim::FileWrite::Done:
        break;
    case sim::FileWrite::DiskFull:
        SetLastError(kErrorDiskFull);
        return false;
    case sim::FileWrite::IoError:
        SetLastError(kErrorWriteFault);
        return false;
    case sim::FileWrite::PowerCut:
        SetLastError(kErrorNotReady);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(handle->Fd(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (written != nullptr) {
                *written = done;
            }
            SetLastError(n < 0 && errno == ENOSPC ? kErrorDiskFull
                         : n < 0                  ? host::ErrorFromErrno(errno)
                                                  : kErrorWriteFault);
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return true;
}

bool SetFileTime(Handle file, const FileTime* creation, const FileTime* access,
                 const FileTime* write) {
    (void)creation; // the host keeps no creation time
    FileHandle* const handle = AsFile(file);
    if (handle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    const FileTime* const given[2] = {access, write};
    for (int i = 0; i < 2; ++i) {
        if (given[i] == nullptr) {
            continue;
        }
        const std::optional<timespec> ts = ToTimespec(*given[i]);
        if (!ts) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        times[i] = *ts;
    }
    if (::futimens(handle->Fd(), times) != 0) {
        host::SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool DeleteFile(const char16_t* path) {
    const std::optional<std::string> host = MapForChange(path);
    struct stat st {};
    if (!host || !StatOrFail(*host, st, Link::Own) ||
        ChangeRefused(sim::FileChange::Delete, path)) {
        return false;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (::unlink(host->c_str()) != 0) {
        FailWithErrno(*host, errno);
        return false;
    }
    return true;
}

bool SetFileAttributes(const char16_t* path, uint32_t attributes) {
    const std::optional<std::string> host = MapForChange(path);
    struct stat st {};
    if (!host || !StatOrFail(*host, st)) {
        return false;
    }
    const bool readOnly = (attributes & kFileAttributeReadOnly) != 0;
    mode_t mode = st.st_mode & 07777;
    if (!readOnly) {
        mode |= S_IWUSR;
    } else if (!S_ISDIR(st.st_mode)) {
        // A read-only folder still takes new files on the device: folders keep
        // their write bits.
        mode &= ~kWriteBits;
    }
    if (::chmod(host->c_str(), mode) != 0) {
        FailWithErrno(*host, errno);
        return false;
    }
    return true;
}

uint32_t GetFileAttributes(const char16_t* path) {
    const std::optional<std::string> host = MapOrFail(path);
    // An entry its folder's kept listing lacks is missing from a folder that exists.
    if (host &&
        host::FolderListings::Process().Lookup(*host) == host::FolderListings::Known::Absent) {
        SetLastError(kErrorFileNotFound);
        return kInvalidFileAttributes;
    }
    struct stat st {};
    if (!host || !StatOrFail(*host, st)) {
        return kInvalidFileAttributes;
    }
    return AttributesOf(st, true);
}

bool CreateDirectory(const char16_t* path) {
    const std::optional<std::string> host = MapForChange(path);
    if (!host || ChangeRefused(sim::FileChange::MakeFolder, path)) {
        return false;
    }
    if (::mkdir(host->c_str(), 0777) != 0) {
        SetLastError(errno == ENOENT ? kErrorPathNotFound : host::ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool RemoveDirectory(const char16_t* path) {
    const std::optional<std::string> host = MapForChange(path);
    struct stat st {};
    if (!host || !StatOrFail(*host, st, Link::Own) ||
        ChangeRefused(sim::FileChange::RemoveFolder, path)) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(kErrorDirectory);
        return false;
    }
    if (::rmdir(host->c_str()) != 0) {
        SetLastError(errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty
                                                           : host::ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool MoveFileReplacing(const char16_t* source, const char16_t* target) {
    const std::optional<std::string> from = MapForChange(source);
    const std::optional<std::string> to = from ? MapOrFail(target) : std::nullopt;
    struct stat st {};
    if (!from || !to || !StatOrFail(*from, st, Link::Own) ||
        ChangeRefused(sim::FileChange::Rename, source, target)) {
        return false;
    }
    if (::stat(to->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // rename() replaces the target in one step.
    if (::rename(from->c_str(), to->c_str()) != 0) {
        FailWithErrno(*to, errno);
        return false;
    }
    return true;
}

bool ListFolder(const char16_t* folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::optional<std::string> host = MapOrFail(folder);
    if (!host) {
        return false;
    }
    // The system's own listing: a std::filesystem one allocates a buffer of
    // some kilobytes and a path for every entry.
    const host::FileDescriptor fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        SetLastError(errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied);
        return false;
    }
    return host::ForEachFolderEntry(fd.Get(), [&](const dirent64& entry, std::string_view name) {
        struct stat st {};
        if (::fstatat(fd.Get(), entry.d_name, &st, 0) == 0) { // else gone meanwhile
            entries.push_back({Utf8ToUtf16(name), AttributesOf(st, false)});
        }
    });
}

FILE* OpenFileStream(const char16_t* path, const char16_t* mode) {
    const std::optional<StreamMode> streamMode = ConvertMode(mode);
    if (!streamMode) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (streamMode->writes && PowerGone()) {
        return nullptr;
    }
    const std::optional<std::string> host = MapOrFail(path);
    if (!host) {
        return nullptr;
    }
    struct stat st {};
    if (::stat(host->c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || (streamMode->writes && IsReadOnlyMode(st.st_mode)))) {
        // Folders and device nodes are no files; a read-only file is not written.
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    FILE* const stream = std::fopen(host->c_str(), streamMode->posix.c_str());
    if (stream == nullptr) {
        FailWithErrno(*host, errno);
        return nullptr;
    }
    SetLastError(kErrorSuccess);
    return stream;
}

size_t ReadFileStream(void* buffer, size_t itemSize, size_t itemCount, FILE* stream) {
    if (stream == nullptr || (buffer == nullptr && itemSize != 0 && itemCount != 0)) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    if (itemSize == 0 || itemCount == 0) {
        return 0;
    }
    if (sim::TakeFileRead() == sim::FileRead::IoError) {
        SetLastError(kErrorReadFault);
        return sim::ReadCutShortByError(buffer, itemSize, itemCount, stream);
    }
    return std::fread(buffer, itemSize, itemCount, stream);
}

} // namespace platform
