#include "platform/sim/InputFile.h"

#include <cerrno>
#include <fstream>

#include "platform/sim/OutputFile.h"

namespace platform::sim {

namespace {

// The bytes into any container of char-sized elements.
template <typename Bytes>
std::optional<Bytes> ReadWhole(const std::filesystem::path& path, std::string& error,
                               uint64_t limit) {
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        error = std::move(problem);
        return std::nullopt;
    }
    const auto tooLarge = [&](uint64_t size) {
        error = path.string() + " has " + std::to_string(size) + " bytes, more than the " +
                std::to_string(limit) + " it may have";
    };
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) {
        tooLarge(size);
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string() + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    // In pieces up to the end: the file may have grown since its size was asked.
    Bytes bytes;
    char piece[64 * 1024];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        bytes.insert(bytes.end(), piece, piece + in.gcount());
        if (bytes.size() > limit) {
            tooLarge(bytes.size());
            return std::nullopt;
        }
    }
    if (in.bad()) {
        error = "cannot read " + path.string() + ": " + ErrnoText(errno != 0 ? errno : EIO);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path,
                                                  std::string& error, uint64_t limit) {
    return ReadWhole<std::vector<uint8_t>>(path, error, limit);
}

std::optional<std::string> ReadFileText(const std::filesystem::path& path, std::string& error,
                                        uint64_t limit) {
    return ReadWhole<std::string>(path, error, limit);
}

} // namespace platform::sim
