// The skin as the upgrader embeds it: the eight pictures drawn and stored as
// the BMP files it loads, packed into one zip archive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skingen/Font.h"

namespace skingen {

struct SkinPicture {
    std::string name; // the archive entry's
    std::vector<uint8_t> bytes;
};

struct Skin {
    SkinPicture updateBackground, closingBackground, progressBar, messagePanel;
    SkinPicture okNormal, okPressed, noNormal, noPressed;

    // Every picture, in the archive's order.
    std::array<const SkinPicture*, 8> All() const;
};

// Draws the pictures and stores them as the upgrader reads them: the two
// full-screen pictures as 8-bit palette bitmaps (255 and 235 colours used), the
// others as 16-bit 5-6-5 bitmaps. The result depends only on the font file.
Skin DrawSkin(Font& font);

// Whether `bytes` are a skin archive: a zip archive that holds every picture
// of the skin under its name (an earlier skingen's output, the embedded one).
bool IsSkinArchive(const std::vector<uint8_t>& bytes);

// Writes the archive whole or not at all: deflated entries, no folders, no
// comment, one fixed time stamp, so that the same pictures give the same
// bytes. Throws std::runtime_error when it cannot.
void WriteSkinArchive(const Skin& skin, const std::filesystem::path& target);

} // namespace skingen
