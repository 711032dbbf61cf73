#include "platform/sim/PngWriter.h"

#include <png.h>

#include <fstream>
#include <vector>

namespace platform::sim {

namespace {

void WriteToStream(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::ofstream*>(png_get_io_ptr(png));
    out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
}

void FlushStream(png_structp png) {
    static_cast<std::ofstream*>(png_get_io_ptr(png))->flush();
}

// libpng reports a failure by jumping back here; nothing of this frame is used after it.
bool Encode(png_structp png, png_infop info, std::ofstream& out, const uint32_t* pixels,
            int32_t width, int32_t height, std::vector<png_byte>& row) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, &out, &WriteToStream, &FlushStream);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* line = pixels + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<png_byte>(line[x] >> 16);
            row[3 * x + 1] = static_cast<png_byte>(line[x] >> 8);
            row[3 * x + 2] = static_cast<png_byte>(line[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool WritePng(const uint32_t* pixels, int32_t width, int32_t height,
              const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    const bool ok = info != nullptr && Encode(png, info, out, pixels, width, height, row);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    out.close();
    return ok && !out.fail();
}

} // namespace platform::sim
