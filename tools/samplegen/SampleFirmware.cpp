#include "tools/samplegen/SampleFirmware.h"

#include "platform/sim/OutputFile.h"
#include "tools/common/Bytes.h"
#include "tools/common/Lcg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace samplegen {

namespace {

using tools::Lcg;

using tools::Put16;
using tools::Put32;

// 256-byte rows: a line that names the image and the row's offset, then bytes
// from a small alphabet, so that a dump is easy to place and the data deflates
// somewhat but not to nothing.
std::vector<uint8_t> NamedPattern(const char* label, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    Lcg lcg(seed);
    constexpr size_t kRow = 256;
    for (size_t row = 0; row < size; row += kRow) {
        char line[64];
        // n leaves out the terminating zero, so the zero never reaches the image. The longest
        // label used here gives 33 characters, well within the 64.
        const int n = std::snprintf(line, sizeof line, "%s @%08zX\n", label, row);
        const size_t end = std::min(size, row + kRow);
        for (size_t at = row; at < end; ++at) {
            // Six varying bits per byte keep the values in 0x40..0x7F, so about a quarter of each
            // filler byte is redundant.
            bytes[at] = static_cast<uint8_t>(0x40 + (lcg.Next() & 0x3F));
        }
        // The line goes over filler already drawn, so the generator advances once per byte
        // whatever the label's length. The minimum keeps the copy inside a short last row.
        std::memcpy(bytes.data() + row, line, std::min<size_t>(size_t(n), end - row));
    }
    return bytes;
}

uint16_t Rgb565(double r, double g, double b) {
    const auto channel = [](double v, int bits) {
        const int max = (1 << bits) - 1;
        // Rounds to the nearest step and clamps to the channel's range. Colour{1.00, 0.55, 0.05}
        // gives 31, 35 and 2, packed as 0xFC62.
        return static_cast<uint16_t>(std::clamp(static_cast<int>(v * max + 0.5), 0, max));
    };
    return static_cast<uint16_t>((channel(r, 5) << 11) | (channel(g, 6) << 5) | channel(b, 5));
}

struct Colour {
    double r, g, b;
};

// The colour of one pixel: a vertical gradient, a ring in the middle, a row
// of bars below it; the emergency logo adds a triangle inside the ring.
uint16_t LogoPixel(LogoKind kind, uint32_t x, uint32_t y) {
    const bool emergency = kind == LogoKind::Emergency;
    const Colour top = emergency ? Colour{0.35, 0.02, 0.02} : Colour{0.02, 0.06, 0.25};
    const Colour bottom = emergency ? Colour{0.10, 0.00, 0.00} : Colour{0.00, 0.01, 0.08};
    const Colour accent = emergency ? Colour{1.00, 0.55, 0.05} : Colour{0.25, 0.75, 1.00};
    // Runs from 0 on the top row to exactly 1 on row 479.
    const double t = double(y) / (kLogoHeight - 1);
    Colour c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
             top.b + (bottom.b - top.b) * t};

    const double cx = kLogoWidth / 2.0;
    const double cy = kLogoHeight / 2.0 - 30;
    const double dx = x - cx;
    const double dy = y - cy;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // The ring is centred on (400, 210) and covers rows 81 to 339, which leaves it clear of the
    // bars that start at row 390.
    if (distance > 110 && distance < 130) {
        c = accent;
    }
    // The apex is 70 rows above the centre and each row down adds 0.6 to the half width. At the
    // last row, dy 59, that is 77.4, and the corner is about 97 from the centre, still inside the
    // ring.
    if (emergency && dy > -70 && dy < 60 && std::abs(dx) < (dy + 70) * 0.6) {
        c = Colour{1.0, 0.85, 0.1};
    }
    // Five bars under the ring, the middle one tallest.
    const int bar = (static_cast<int>(x) - 250) / 60;
    // The test on x is needed because the division rounds toward zero: columns 191 to 249 would
    // also give bar 0. The bars are 40 wide and 60 apart, from column 250 to 529.
    if (x >= 250 && bar < 5 && (x - 250) % 60 < 40) {
        // Heights come out as 20, 30, 40, 30 and 20, all standing on row 429.
        const int height = 20 + 10 * (2 - std::abs(bar - 2));
        if (y >= 430 - static_cast<uint32_t>(height) && y < 430) {
            c = accent;
        }
    }
    return Rgb565(c.r, c.g, c.b);
}

std::vector<uint8_t> TextBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> SampleFont() {
    // Not a usable font: a TrueType-like start and filler, as a stand-in file.
    std::vector<uint8_t> bytes = NamedPattern("sample font", 6 * 1024, 31);
    const uint8_t sfnt[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x80};
    // Replaces the first eight bytes of the first row's label; the size stays the same.
    std::copy(std::begin(sfnt), std::end(sfnt), bytes.begin());
    return bytes;
}

constexpr char kConfigIni[] = "; sample application settings\r\n"
                              "[Application]\r\n"
                              "Name=Sample\r\n"
                              "Version=1.0.0\r\n"
                              "\r\n"
                              "[Display]\r\n"
                              "Width=800\r\n"
                              "Height=480\r\n";

constexpr char kReadme[] =
    "Sample firmware made by samplegen.\r\n"
    "\r\n"
    "os/   the flash images: NK.NB0 (OS image, start address 0x80200000),\r\n"
    "      MBOOT.NB0 (boot loader), BOOTLOGO.BIN and EMERGENCY.BIN (800x480\r\n"
    "      16-bit pictures), NAND.NB0 (first-stage page image)\r\n"
    "app/  the application tree installed below \\NAND Flash\r\n"
    "\r\n"
    "Every byte is generated; nothing here runs on a device.\r\n";

} // namespace

std::vector<uint8_t> SampleNkImage() {
    std::vector<uint8_t> image = NamedPattern("NK sample image", kSampleNkBytes, 11);
    // The header record gives the start address the boot configuration receives.
    tools::PutOsImageHeader(image, kSampleHeaderRecordAt, kSampleImageStart);
    // The record is written after the filler, which would otherwise cover it. The image's size
    // lands 12 bytes into the record, at 0x104C.
    Put32(image, kSampleHeaderRecordAt + 12, kSampleNkBytes);
    return image;
}

std::vector<uint8_t> SampleMbootImage() {
    return NamedPattern("MBOOT sample loader", kSampleMbootBytes, 12);
}

std::vector<uint8_t> SampleNandPage() {
    return NamedPattern("first-stage page image", kSampleNandBytes, 13);
}

std::vector<uint8_t> SampleLogo(LogoKind kind) {
    constexpr uint32_t kFileHeader = 14;
    constexpr uint32_t kInfoHeader = 40;
    constexpr uint32_t kMasks = 12;
    // 66 bytes: the masks at 54, 58 and 62 end where the pixels begin.
    constexpr uint32_t kPixelsAt = kFileHeader + kInfoHeader + kMasks;
    constexpr uint32_t kStride = kLogoWidth * 2; // a multiple of 4: no row padding
    constexpr uint32_t kPixelBytes = kStride * kLogoHeight;
    std::vector<uint8_t> bmp(kPixelsAt + kPixelBytes);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, static_cast<uint32_t>(bmp.size()));
    Put32(bmp, 10, kPixelsAt);
    Put32(bmp, 14, kInfoHeader);
    Put32(bmp, 18, kLogoWidth);
    Put32(bmp, 22, kLogoHeight); // positive: bottom-up rows
    Put16(bmp, 26, 1);           // planes
    Put16(bmp, 28, 16);          // bits per pixel
    // Makes a reader use the masks below; plain 16-bit pixels would be taken as 5-5-5. The masks
    // must match the packing in Rgb565.
    Put32(bmp, 30, 3);           // bit fields
    Put32(bmp, 34, kPixelBytes);
    Put32(bmp, 38, 2835); // 72 dpi
    Put32(bmp, 42, 2835);
    Put32(bmp, 54, 0xF800);
    Put32(bmp, 58, 0x07E0);
    Put32(bmp, 62, 0x001F);
    for (uint32_t y = 0; y < kLogoHeight; ++y) {
        // Picture row 0 is stored last, at 66 + 479 * 1600 = 766466.
        const size_t row = kPixelsAt + size_t{kLogoHeight - 1 - y} * kStride;
        for (uint32_t x = 0; x < kLogoWidth; ++x) {
            Put16(bmp, row + 2 * x, LogoPixel(kind, x, y));
        }
    }
    return bmp;
}

std::vector<SampleFile> SampleFirmware() {
    std::vector<uint8_t> app = NamedPattern("sample application", 24 * 1024, 21);
    return {
        {"os/NK.NB0", SampleNkImage()},
        {"os/MBOOT.NB0", SampleMbootImage()},
        {"os/BOOTLOGO.BIN", SampleLogo(LogoKind::Boot)},
        {"os/EMERGENCY.BIN", SampleLogo(LogoKind::Emergency)},
        {"os/NAND.NB0", SampleNandPage()},
        {"app/BIN/app.exe", std::move(app)},
        {"app/BIN/config.ini", TextBytes(kConfigIni)},
        {"app/FONT/산돌고딕M.ttf", SampleFont()},
        {"app/DATA/maps/region1/tile.bin", NamedPattern("map tile", 64 * 1024, 41)},
        {"app/README.txt", TextBytes(kReadme)},
    };
}

platform::ErrorOr<void> WriteSampleFirmware(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        return platform::Error(dir.string() + " is a file, not a folder");
    }
    for (const SampleFile& file : SampleFirmware()) {
        const std::filesystem::path path =
            dir / std::filesystem::path(std::u8string(file.path.begin(), file.path.end()));
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return platform::Error("cannot make the folder " + path.parent_path().string() + ": " +
                                   ec.message());
        }
        if (auto written = platform::sim::WriteOutputFile(path, file.bytes); !written) {
            return written;
        }
    }
    return {};
}

} // namespace samplegen
