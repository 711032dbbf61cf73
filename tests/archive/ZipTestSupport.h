// Helpers for the zip reader tests: archives built in memory and kept alive
// beside their handle, fixture files, and whole-entry extraction.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "tests/support/FileContents.h"
#include "tests/support/Portable.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace ziptest {

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
    return qxtest::FileBytes(std::string(QX_SOURCE_DIR) + "/tests/fixtures/archive/" + name);
}

// Deterministic data that compresses, but not to nothing.
inline std::vector<uint8_t> PatternData(size_t size, uint32_t seed = 1) {
    static const char* const words[] = {"flash ",  "image ", "boot ",  "loader ", "page ",
                                        "block ",  "spare ", "ecc ",   "nand ",   "slot ",
                                        "0x4000 ", "ok ",    "retry ", "\n"};
    std::vector<uint8_t> data;
    data.reserve(size + 8);
    uint32_t state = seed;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % 14];
        if ((state >> 8) % 7 == 0) {
            data.push_back(static_cast<uint8_t>(state >> 24)); // some noise
        }
        data.insert(data.end(), word, word + std::char_traits<char>::length(word));
    }
    data.resize(size);
    return data;
}

inline fwpack::ZipInput Entry(const std::string& name, const std::string& data,
                              fwpack::ZipMethod method = fwpack::ZipMethod::Deflated) {
    fwpack::ZipInput input;
    input.name = name;
    input.data = Bytes(data);
    input.method = method;
    return input;
}

// An archive and its open handle; the bytes live as long as the handle.
class OpenZip {
public:
    explicit OpenZip(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        archive_.reset(ZipArchive::OpenFromMemory(bytes_.data(),
                                                  static_cast<uint32_t>(bytes_.size()), nullptr));
    }
    explicit OpenZip(const std::vector<fwpack::ZipInput>& entries)
        : OpenZip(fwpack::BuildZip(entries)) {}

    ZipArchive* get() const { return archive_.get(); }
    explicit operator bool() const { return archive_ != nullptr; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    ZipArchivePtr archive_;
};

struct Extracted {
    ZipStatus status = ZipStatus::Ok;
    std::vector<uint8_t> data; // every byte delivered, the last piece cut to the entry's size
    int pieces = 0;
};

// Extracts entry `index` in pieces as the OS step does: More means a full
// piece, Ok the last one (the uncompressed size minus what came before).
inline Extracted ExtractInPieces(ZipArchive* archive, int32_t index, uint32_t pieceSize) {
    Extracted result;
    ZipEntry record; // a damaged archive's may not be had: the extraction then says so
    static_cast<void>(ZipArchive::GetEntry(archive, index, &record));
    std::vector<uint8_t> piece(pieceSize);
    for (;;) {
        result.status = ZipArchive::ExtractToMemory(archive, index, piece.data(), pieceSize);
        ++result.pieces;
        if (result.status == ZipStatus::More) {
            result.data.insert(result.data.end(), piece.begin(), piece.end());
            continue;
        }
        if (result.status == ZipStatus::Ok) {
            const size_t rest = record.uncompressedSize - result.data.size();
            result.data.insert(result.data.end(), piece.begin(),
                               piece.begin() + static_cast<ptrdiff_t>(rest));
        }
        return result;
    }
}

inline std::string Utf8Name(const ZipEntry& entry) {
    std::u16string name(entry.name);
    std::string out;
    for (char16_t c : name) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// The offset of the central directory, from the end-of-central-directory
// record at the end of an archive without a comment.
inline size_t CentralDirectoryOffset(const std::vector<uint8_t>& zip) {
    const size_t eocd = zip.size() - 22;
    return zip[eocd + 16] | zip[eocd + 17] << 8 | zip[eocd + 18] << 16 |
           static_cast<size_t>(zip[eocd + 19]) << 24;
}

using tools::Put16;
using tools::Put32;

using qxtest::ScopedTimeZone;

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

inline uint64_t FileTimeOfUnix(int64_t seconds) {
    return kUnixEpochFileTime + static_cast<uint64_t>(seconds * 10000000);
}

} // namespace ziptest
