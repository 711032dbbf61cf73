// DIB section headers for the pixel format tests, and the table of formats:
// the first bytes of a section's memory and the colour they stand for.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "tests/support/MemorySurface.h"

namespace dibtest {

inline platform::BitmapInfo Info(int32_t width, int32_t height, uint16_t depth,
                                 uint32_t compression = 0, std::vector<uint32_t> colors = {}) {
    platform::BitmapInfo info;
    info.header.size = 40;
    info.header.width = width;
    info.header.height = height;
    info.header.planes = 1;
    info.header.bitCount = depth;
    info.header.compression = compression;
    for (size_t i = 0; i < colors.size(); ++i) {
        info.colors[i] = colors[i];
    }
    return info;
}

// A DIB section selected into its own memory context.
class Section {
public:
    explicit Section(const platform::BitmapInfo& info) {
        handle_ =
            platform::CreateDIBSection(nullptr, &info, platform::kDibRgbColors, &bits_, nullptr, 0);
        dc_ = platform::CreateCompatibleDC(nullptr);
        if (handle_ != nullptr) {
            previous_ = platform::SelectObject(dc_, handle_);
        }
    }
    ~Section() {
        if (handle_ != nullptr) {
            platform::SelectObject(dc_, previous_);
            platform::DeleteObject(handle_);
        }
        platform::DeleteDC(dc_);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    bool Valid() const { return handle_ != nullptr && bits_ != nullptr; }
    uint8_t* Bits() const { return static_cast<uint8_t*>(bits_); }
    platform::BitmapHandle Handle() const { return handle_; }
    platform::DcHandle Dc() const { return dc_; }

private:
    platform::BitmapHandle handle_ = nullptr;
    void* bits_ = nullptr;
    platform::DcHandle dc_ = nullptr;
    platform::GdiHandle previous_ = nullptr;
};

struct PixelCase {
    std::string name;
    platform::BitmapInfo info;
    std::vector<uint8_t> firstBytes; // the first bytes of pixel memory
    uint32_t expected;               // the bottom-left pixel: the bottom row comes first
};

// Cases print as their names.
inline void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr uint32_t kMask565[] = {0xF800, 0x07E0, 0x001F};

inline const PixelCase kPixelCases[] = {
    {"Magenta565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0x1F, 0xF8}, 0xFF00FF},
    {"White565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0xFF, 0xFF}, 0xFFFFFF},
    {"HalfGreen565", Info(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0x00, 0x04}, 0x008200},
    {"Default555Red", Info(2, 1, 16), {0x00, 0x7C}, 0xFF0000},
    {"Default555Blue", Info(2, 1, 16), {0x1F, 0x00}, 0x0000FF},
    {"Masks555Green", Info(2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F}), {0xE0, 0x03}, 0x00FF00},
    {"ZeroMasksAre555", Info(2, 1, 16, 3), {0x00, 0x7C}, 0xFF0000},
    {"Bgr24", Info(1, 1, 24), {0x56, 0x34, 0x12}, 0x123456},
    {"Xrgb32", Info(1, 1, 32), {0x56, 0x34, 0x12, 0xAA}, 0x123456},
    {"Masks32",
     Info(1, 1, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}),
     {0x12, 0x34, 0x56, 0x00},
     0x123456},
    {"Palette8", Info(1, 1, 8, 0, {0x000000, 0x111111, 0xABCDEF}), {2}, 0xABCDEF},
    {"Palette4HighNibble", Info(2, 1, 4, 0, {0, 0, 0, 0x00FF8800}), {0x30}, 0xFF8800},
    {"Palette1TopBit", Info(8, 1, 1, 0, {0x000000, 0xFFFFFF}), {0x80}, 0xFFFFFF},
    {"BottomUpRows", Info(1, 2, 24), {0x03, 0x02, 0x01, 0x00}, 0x010203},
};

} // namespace dibtest
