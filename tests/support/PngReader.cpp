#include "tests/support/PngReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/sim/InputFile.h"

namespace qxtest {

namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int32_t kMaxSide = 1 << 14; // keeps a damaged header from asking for gigabytes

uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The Paeth predictor of the PNG filters.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `previous` is the row above (zeros for the first).
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t stride) {
    constexpr size_t kPixelBytes = 3;
    for (size_t i = 0; i < stride; ++i) {
        const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
        const int b = previous[i];
        const int c = i >= kPixelBytes ? previous[i - kPixelBytes] : 0;
        switch (filter) {
        case 0:
            break;
        case 1:
            row[i] = static_cast<uint8_t>(row[i] + a);
            break;
        case 2:
            row[i] = static_cast<uint8_t>(row[i] + b);
            break;
        case 3:
            row[i] = static_cast<uint8_t>(row[i] + (a + b) / 2);
            break;
        case 4:
            row[i] = static_cast<uint8_t>(row[i] + Paeth(a, b, c));
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Picture> ReadPng(const std::filesystem::path& file, std::string& error) {
    const platform::ErrorOr<std::vector<uint8_t>> read = platform::sim::ReadFileBytes(file);
    if (!read) {
        error = read.ErrorMessage();
        return std::nullopt;
    }
    const std::vector<uint8_t>& bytes = read.Value();
    if (bytes.size() < kSignature.size() ||
        !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
        error = file.string() + ": not a PNG file";
        return std::nullopt;
    }
    Picture picture;
    std::vector<uint8_t> packed;
    bool header = false;
    for (size_t at = kSignature.size(); at + 12 <= bytes.size();) {
        const size_t length = Be32(bytes, at);
        if (length > bytes.size() - at - 12) {
            error = file.string() + ": a chunk runs past the end";
            return std::nullopt;
        }
        const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
        const auto data = bytes.begin() + static_cast<ptrdiff_t>(at + 8);
        if (type == "IHDR" && length == 13) {
            picture.width = static_cast<int32_t>(Be32(bytes, at + 8));
            picture.height = static_cast<int32_t>(Be32(bytes, at + 12));
            // 8 bits, RGB, deflate, standard filters, no interlacing.
            header = data[8] == 8 && data[9] == 2 && data[10] == 0 && data[11] == 0 &&
                     data[12] == 0 && picture.width > 0 && picture.width <= kMaxSide &&
                     picture.height > 0 && picture.height <= kMaxSide;
        } else if (type == "IDAT") {
            packed.insert(packed.end(), data, data + static_cast<ptrdiff_t>(length));
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (!header) {
        error = file.string() + ": not an 8-bit RGB picture without interlacing";
        return std::nullopt;
    }
    const size_t stride = 3 * static_cast<size_t>(picture.width);
    std::vector<uint8_t> raw(static_cast<size_t>(picture.height) * (stride + 1));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (::uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) !=
            Z_OK ||
        rawSize != raw.size()) {
        error = file.string() + ": the image data is damaged";
        return std::nullopt;
    }
    std::vector<uint8_t> zeros(stride, 0);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = raw.data() + static_cast<size_t>(y) * (stride + 1);
        const uint8_t* previous = y == 0 ? zeros.data() : row - stride;
        if (!Unfilter(row[0], row + 1, previous, stride)) {
            error = file.string() + ": unknown row filter";
            return std::nullopt;
        }
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = row + 1 + 3 * static_cast<size_t>(x);
            picture.pixels[static_cast<size_t>(y) * picture.width + x] =
                (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
    }
    return picture;
}

} // namespace qxtest
