// What the fuzz targets share: a simulated device folder made once per process
// (on a memory file system when there is one), a quiet debug output, a fast
// device clock, and a reader that takes numbers and byte runs off the input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DevicePaths.h"

namespace qxfuzz {

namespace fs = std::filesystem;

// The debug lines are formatted (their formatting is part of what is fuzzed)
// but not printed: a line per execution would drown libFuzzer's own output.
inline void QuietProcess() {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1e6); // the steps' pauses between entries cost nothing
}

// A device folder (fs/ with "SD Card" and "NAND Flash") for the whole process,
// removed when it ends.
class FuzzDevice {
public:
    FuzzDevice() {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        root_ = base / ("qxfuzz-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(Fs() / "SD Card");
        fs::create_directories(Fs() / "NAND Flash");
        fs::create_directories(root_ / "run");
        platform::sim::SetDeviceRoot(root_);
    }
    ~FuzzDevice() {
        std::error_code ec;
        MakeWritable(root_);
        fs::remove_all(root_, ec);
    }
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path Fs() const { return root_ / "fs"; }

    void Write(const std::string& relative, std::span<const uint8_t> bytes) const {
        const fs::path path = Fs() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // Empties a folder below fs/ (read-only files included) and keeps it.
    void Empty(const std::string& relative) const {
        const fs::path folder = Fs() / relative;
        std::error_code ec;
        MakeWritable(folder);
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
    }

private:
    static void MakeWritable(const fs::path& folder) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }

    fs::path root_;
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
