// Written with zlib alone (deflate and the chunks' CRC-32), so that every back
// end can write screenshots: no PNG library is packaged for MinGW.
#include "platform/sim/PngWriter.h"

#include <zlib.h>

#include "platform/sim/OutputFile.h"

namespace platform::sim {

namespace {

void PutBigEndian32(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// One chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::string& out, const char (&type)[5], const std::string& data) {
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutBigEndian32(out,
                   static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                 static_cast<uInt>(typed.size()))));
}

} // namespace

ErrorOr<void> WritePng(const uint32_t* pixels, int32_t width, int32_t height,
                       const std::filesystem::path& file) {
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return Error("cannot write " + file.string() + ": no pixels");
    }
    // Filter type 0 (none) before each row of R, G, B bytes.
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
        }
    }
    uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                    reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                    3) != Z_OK) {
        return Error("cannot write " + file.string() + ": compression failed");
    }
    packed.resize(packedSize);

    std::string header;
    PutBigEndian32(header, static_cast<uint32_t>(width));
    PutBigEndian32(header, static_cast<uint32_t>(height));
    header += std::string{'\x08', '\x02', '\0', '\0', '\0'}; // 8 bits, RGB, deflate, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", std::string());
    return WriteOutputFile(file, png);
}

} // namespace platform::sim
