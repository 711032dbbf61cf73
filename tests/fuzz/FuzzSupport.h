// What the fuzz targets share: a simulated device folder made once per process
// (on a memory file system when there is one), a quiet debug output, a fast
// device clock, and a reader that takes numbers and byte runs off the input.
// The targets are built for Linux only (clang and libFuzzer), so the device
// folder's files are written and listed with the system's own calls: a
// std::ofstream or a std::filesystem listing allocates buffers of some
// kilobytes each time, which the address checks make costly per input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/host/FolderEntries.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "tools/common/DeviceFolder.h"

namespace qxfuzz {

namespace fs = std::filesystem;

// What becomes of the debug lines, none of which is printed (a line per
// execution would drown libFuzzer's own output): formatted and dropped by a sink
// where their values come from the input (names, texts: the formatting is part
// of what is fuzzed), or not formatted at all where they are numbers in fixed
// formats (DebugPrintf skips a line nothing takes).
enum class DebugLines { Formatted, Unformatted };

inline void QuietProcess(DebugLines lines = DebugLines::Formatted) {
    platform::sim::SetDebugToStderr(false);
    if (lines == DebugLines::Formatted) {
        platform::sim::AddDebugSink([](std::u16string_view) {});
    }
    platform::sim::SetTimeScale(1e6); // the steps' pauses between entries cost nothing
}

// A device folder (fs/ with "SD Card" and "NAND Flash") for the whole process,
// on a memory file system when there is one, removed when it ends.
class FuzzDevice {
public:
    FuzzDevice()
        : folder_("qxfuzz", tools::DeviceFolder::Stores::Both, Base()), fs_(Root() / "fs") {}

    const fs::path& Root() const { return folder_.Root(); }
    const fs::path& Fs() const { return fs_; }

    // Writes a file below fs/ (its folders made when missing) with `bytes`.
    void Write(const std::string& relative, std::span<const uint8_t> bytes) const {
        const fs::path path = Fs() / relative;
        constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        int fd = ::open(path.c_str(), kFlags, 0666);
        if (fd < 0 && errno == ENOENT) {
            fs::create_directories(path.parent_path());
            fd = ::open(path.c_str(), kFlags, 0666);
        }
        if (fd < 0) {
            return;
        }
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    // Empties a folder below fs/ (read-only files included) and keeps it (the
    // same folder, so that its parent does not change); an empty one stays as
    // it is. When something cannot be removed in place, the folder is removed
    // whole and made again.
    void Empty(const std::string& relative) const {
        const fs::path folder = Fs() / relative;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool emptied = fd >= 0 && EmptyOpenFolder(fd);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!emptied) {
            tools::DeviceFolder::Remove(folder);
            std::error_code ec;
            fs::create_directories(folder, ec);
        }
    }

    // Calls `visit` with every name in a host folder ("." and ".." left out);
    // false when it cannot be listed.
    template <typename Visit> static bool ForEachName(const fs::path& folder, Visit visit) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool listed = ForEachEntry(fd, [&](const dirent64& entry) { visit(entry.d_name); });
        ::close(fd);
        return listed;
    }

    // The names in a host folder ("." and ".." left out); none when it cannot
    // be listed.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        ForEachName(folder, [&](std::string_view name) { names.emplace_back(name); });
        return names;
    }

private:
    static fs::path Base() {
        return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    }

    // Calls `visit` with every entry of an open folder but "." and "..".
    template <typename Visit> static bool ForEachEntry(int fd, Visit visit) {
        return platform::host::ForEachFolderEntry(
            fd, [&](const dirent64& entry, std::string_view) { visit(entry); });
    }

    // Removes everything in an open folder; false when something stays. The
    // folder is read again after a pass that removed something, as a listing
    // need not show every entry while entries go.
    static bool EmptyOpenFolder(int fd) {
        for (int pass = 0; pass < 8; ++pass) {
            bool removedAny = false;
            bool failed = false;
            const bool listed = ForEachEntry(fd, [&](const dirent64& entry) {
                if (RemoveEntry(fd, entry)) {
                    removedAny = true;
                } else {
                    failed = true;
                }
            });
            if (!listed || failed) {
                return false;
            }
            if (!removedAny) {
                return true;
            }
            ::lseek(fd, 0, SEEK_SET);
        }
        return false;
    }

    static bool RemoveEntry(int folder, const dirent64& entry) {
        bool isFolder = entry.d_type == DT_DIR;
        if (entry.d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(st.st_mode);
        }
        if (!isFolder) {
            return ::unlinkat(folder, entry.d_name, 0) == 0;
        }
        const int inner = ::openat(folder, entry.d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (inner < 0) {
            return false;
        }
        const bool emptied = EmptyOpenFolder(inner);
        ::close(inner);
        return emptied && ::unlinkat(folder, entry.d_name, AT_REMOVEDIR) == 0;
    }

    tools::DeviceFolder folder_;
    fs::path fs_;
};

// Takes values off the front of the input; past its end everything reads as 0.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return size_ - at_; }

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return U16() | (uint32_t{U16()} << 16); }

    // Up to `count` bytes, fewer when the input ends first.
    std::span<const uint8_t> Bytes(size_t count) {
        const size_t n = count < Left() ? count : Left();
        const std::span<const uint8_t> bytes(data_ + at_, n);
        at_ += n;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A failed expectation of a target: stops the run the way a crash does, so
// libFuzzer keeps the input.
#define QXFUZZ_CHECK(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__,          \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

} // namespace qxfuzz
