// samplegen: writes a deterministic sample firmware (OS images and an
// application tree) for `fwpack build`.
#include <iostream>
#include <string>

#include "tools/samplegen/SampleFirmware.h"

namespace {

constexpr char kUsage[] =
    "usage: samplegen --out DIR\n"
    "\n"
    "Writes a sample firmware, the same bytes on every run:\n"
    "  DIR/os/NK.NB0         6 MiB OS image; the u32 at 72 points at its header\n"
    "                        record, whose u32 at 8 is the start address 0x80200000\n"
    "  DIR/os/MBOOT.NB0      200 KiB boot loader\n"
    "  DIR/os/BOOTLOGO.BIN   800x480 16-bit BMP\n"
    "  DIR/os/EMERGENCY.BIN  800x480 16-bit BMP in other colours\n"
    "  DIR/os/NAND.NB0       8 KiB first-stage page image\n"
    "  DIR/app/              BIN/app.exe, BIN/config.ini, FONT/산돌고딕M.ttf,\n"
    "                        DATA/maps/region1/tile.bin, README.txt\n"
    "Existing files of these names are replaced. Then, for example:\n"
    "  fwpack build -o pkg --os DIR/os --app DIR/app\n"
    "Each file appears whole or not at all. Exit status: 0 written, 1 a file could\n"
    "not be written, 2 bad command line.\n";

} // namespace

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::cerr << "samplegen: unexpected argument " << arg << "\n\n" << kUsage;
            return 2;
        }
    }
    if (out.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (const platform::ErrorOr<void> written = samplegen::WriteSampleFirmware(out); !written) {
        std::cerr << "samplegen: " << written.ErrorMessage() << "\n";
        return 1;
    }
    for (const samplegen::SampleFile& file : samplegen::SampleFirmware()) {
        std::cout << out << "/" << file.path << "  " << file.bytes.size() << " bytes\n";
    }
    return 0;
}
