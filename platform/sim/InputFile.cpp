#include "platform/sim/InputFile.h"

#include <cerrno>
#include <fstream>

#include "platform/sim/OutputFile.h"

namespace platform::sim {

namespace {

// The bytes into any container of char-sized elements.
template <typename Bytes>
ErrorOr<Bytes> ReadWhole(const std::filesystem::path& path, uint64_t limit) {
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        return Error(std::move(problem));
    }
    const auto tooLarge = [&](uint64_t size) {
        return Error(path.string() + " has " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(limit) + " it may have");
    };
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) {
        return tooLarge(size);
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error("cannot read " + path.string() + ": " + ErrnoText(errno));
    }
    // In pieces up to the end: the file may have grown since its size was asked.
    Bytes bytes;
    char piece[64 * 1024];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        bytes.insert(bytes.end(), piece, piece + in.gcount());
        if (bytes.size() > limit) {
            return tooLarge(bytes.size());
        }
    }
    if (in.bad()) {
        return Error("cannot read " + path.string() + ": " + ErrnoText(errno != 0 ? errno : EIO));
    }
    return bytes;
}

} // namespace

ErrorOr<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path, uint64_t limit) {
    return ReadWhole<std::vector<uint8_t>>(path, limit);
}

ErrorOr<std::string> ReadFileText(const std::filesystem::path& path, uint64_t limit) {
    return ReadWhole<std::string>(path, limit);
}

} // namespace platform::sim
