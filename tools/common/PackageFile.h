// A firmware package's bytes as the tools read them: the header and the
// archives at the offsets it gives, never the whole file, which may be longer
// than memory holds (the device reads only those parts too).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/ErrorOr.h"
#include "platform/sim/OutputFile.h"

namespace tools {

class PackageBytes {
public:
    virtual ~PackageBytes() = default;
    virtual uint64_t Size() const = 0;
    // Fills `out` from `offset` on; false when the bytes cannot be read.
    virtual bool Read(uint64_t offset, std::span<uint8_t> out) = 0;
    // Why the last Read failed.
    virtual std::string Error() const { return "read error"; }
};

// A package held in memory.
class MemoryPackage final : public PackageBytes {
public:
    explicit MemoryPackage(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

// A package file, read range by range.
class PackageFile final : public PackageBytes {
public:
    // An error when the file cannot be opened as a regular file.
    static platform::ErrorOr<std::unique_ptr<PackageFile>> Open(const std::filesystem::path& path);
    PackageFile(std::ifstream stream, uint64_t size) : stream_(std::move(stream)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, std::span<uint8_t> out) override;
    std::string Error() const override { return error_; }

private:
    std::ifstream stream_;
    uint64_t size_;
    std::string error_;
};

inline bool MemoryPackage::Read(uint64_t offset, std::span<uint8_t> out) {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        return false;
    }
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

inline platform::ErrorOr<std::unique_ptr<PackageFile>>
PackageFile::Open(const std::filesystem::path& path) {
    if (const std::string problem = platform::sim::RegularFileProblem(path); !problem.empty()) {
        return platform::Error(problem);
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    errno = 0;
    std::ifstream stream(path, std::ios::binary);
    if (ec || !stream) {
        return platform::Error("cannot read " + path.string() + ": " +
                               (ec ? ec.message() : platform::sim::ErrnoText(errno)));
    }
    return std::make_unique<PackageFile>(std::move(stream), size);
}

inline bool PackageFile::Read(uint64_t offset, std::span<uint8_t> out) {
    if (offset > size_ || out.size() > size_ - offset) {
        error_ = "beyond the end of the file";
        return false;
    }
    errno = 0;
    stream_.clear();
    if (!stream_.seekg(static_cast<std::streamoff>(offset)) ||
        !stream_.read(reinterpret_cast<char*>(out.data()),
                      static_cast<std::streamsize>(out.size()))) {
        error_ = platform::sim::ErrnoText(errno);
        return false;
    }
    return true;
}

} // namespace tools
