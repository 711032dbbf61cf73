// What the fuzz targets share: a simulated device folder made once per process
// (on a memory file system when there is one), a quiet debug output, a fast
// device clock, and a reader that takes numbers and byte runs off the input.
#pragma once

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
#include "tools/common/DeviceFolder.h"

namespace qxfuzz {

namespace fs = std::filesystem;

// The debug lines are formatted (their formatting is part of what is fuzzed)
// but not printed: a line per execution would drown libFuzzer's own output.
inline void QuietProcess() {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1e6); // the steps' pauses between entries cost nothing
}

// A device folder (fs/ with "SD Card" and "NAND Flash") for the whole process,
// on a memory file system when there is one, removed when it ends.
class FuzzDevice {
public:
    FuzzDevice() : folder_("qxfuzz", tools::DeviceFolder::Stores::Both, Base()) {}

    const fs::path& Root() const { return folder_.Root(); }
    fs::path Fs() const { return Root() / "fs"; }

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
        tools::DeviceFolder::Remove(folder);
        std::error_code ec;
        fs::create_directories(folder, ec);
    }

private:
    static fs::path Base() {
        return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    }

    tools::DeviceFolder folder_;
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
