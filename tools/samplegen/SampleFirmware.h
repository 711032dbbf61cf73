// A deterministic sample firmware for demos and tests: the OS images a package
// carries (NK.NB0, MBOOT.NB0, BOOTLOGO.BIN, EMERGENCY.BIN, NAND.NB0) and a small
// application tree, the same bytes on every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"

namespace samplegen {

inline constexpr uint32_t kSampleImageStart = 0x80200000;
inline constexpr uint32_t kSampleHeaderRecordAt = 0x1040; // where byte 72 of NK.NB0 points
inline constexpr uint32_t kSampleNkBytes = 6 * 1024 * 1024;
inline constexpr uint32_t kSampleMbootBytes = 200 * 1024;
inline constexpr uint32_t kSampleNandBytes = 8 * 1024;
inline constexpr uint32_t kLogoWidth = 800;
inline constexpr uint32_t kLogoHeight = 480;

struct SampleFile {
    std::string path; // relative, '/' separated, UTF-8 ("os/NK.NB0", "app/BIN/app.exe")
    std::vector<uint8_t> bytes;
};

enum class LogoKind { Boot, Emergency };

std::vector<uint8_t> SampleNkImage();
std::vector<uint8_t> SampleMbootImage();
std::vector<uint8_t> SampleNandPage();
// An 800x480 16-bit (RGB 5-6-5) bottom-up BMP with a simple drawing.
std::vector<uint8_t> SampleLogo(LogoKind kind);

// Every file, OS images under "os/", the application tree under "app/".
std::vector<SampleFile> SampleFirmware();

// Writes the files below `dir` (folders made as needed, files replaced).
platform::ErrorOr<void> WriteSampleFirmware(const std::filesystem::path& dir);

} // namespace samplegen
