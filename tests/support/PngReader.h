// Reads the 8-bit RGB PNG files of the screen (as platform/sim's PngWriter
// writes them, or any tool that keeps that form), for tests that compare
// pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxtest {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, top row first
};

// The picture in `file`; nothing, with `error` set, when it cannot be read or
// is not an 8-bit RGB PNG without interlacing.
std::optional<Picture> ReadPng(const std::filesystem::path& file, std::string& error);

} // namespace qxtest
