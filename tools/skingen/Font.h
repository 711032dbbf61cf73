// The face the skin's texts are drawn with: FreeType glyphs blended onto a
// canvas at a pixel size, with the face's kerning.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string_view>

#include "tools/skingen/Canvas.h"

namespace skingen {

class Font {
public:
    // Throws std::runtime_error when the file is no face FreeType can read.
    explicit Font(const std::filesystem::path& file);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The advance of `text` (UTF-8) at `pixels`.
    int Measure(std::string_view text, int pixels);
    // Draws `text` with its baseline at `baseline`, starting at x.
    void Draw(Canvas& canvas, std::string_view text, int pixels, int x, int baseline, Color c);
    void DrawCentered(Canvas& canvas, std::string_view text, int pixels, int centerX, int baseline,
                      Color c);
    // Text with a soft dark shadow two pixels below, for legibility on gradients.
    void DrawCenteredShadowed(Canvas& canvas, std::string_view text, int pixels, int centerX,
                              int baseline, Color c, Color shadow);

private:
    // Lays the text out from x; draws it when `canvas` is given. Returns the advance.
    int Run(std::string_view text, int pixels, Canvas* canvas, int x, int baseline, Color c,
            float opacity = 1.0f);

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

} // namespace skingen
