/*
 * Turns UTF-8 text into positioned FreeType glyphs, either to add up their advances or to blend
 * them onto a canvas. Measuring and drawing go through the same layout loop, so a width measured
 * first matches what is drawn afterwards, which the centred variants rely on. Each run sets the
 * pixel size on the one shared face, so calls with different sizes may follow in any order, but
 * one object can't serve two threads at once.
 */
#include "tools/skingen/Font.h"

#include <stdexcept>
#include <string>

#include "platform/Text.h"

namespace skingen {

namespace {

// The code points of UTF-8 text; an unpaired surrogate stays as it is (no glyph).
std::u32string CodePoints(std::string_view utf8) {
    const std::u16string units = platform::Utf8ToUtf16(utf8);
    std::u32string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The increment inside the expression steps over the low half, which would otherwise
            // be emitted again on the next round.
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[++i]} - 0xDC00));
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

} // namespace

Font::Font(const std::filesystem::path& file) {
    if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
        // The destructor doesn't run for a constructor that throws, so the library has to be
        // released here. It is still null when the initialisation itself failed.
        if (library_ != nullptr) {
            FT_Done_FreeType(library_);
        }
        throw std::runtime_error("cannot load font " + file.string());
    }
}

Font::~Font() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
}

int Font::Measure(std::string_view text, int pixels) {
    return Run(text, pixels, nullptr, 0, 0, {});
}

void Font::Draw(Canvas& canvas, std::string_view text, int pixels, int x, int baseline, Color c) {
    Run(text, pixels, &canvas, x, baseline, c);
}

void Font::DrawCentered(Canvas& canvas, std::string_view text, int pixels, int centerX,
                        int baseline, Color c) {
    Draw(canvas, text, pixels, centerX - Measure(text, pixels) / 2, baseline, c);
}

void Font::DrawCenteredShadowed(Canvas& canvas, std::string_view text, int pixels, int centerX,
                                int baseline, Color c, Color shadow) {
    const int x = centerX - Measure(text, pixels) / 2;
    Run(text, pixels, &canvas, x, baseline + 2, shadow, 0.55f);
    Run(text, pixels, &canvas, x, baseline, c);
}

int Font::Run(std::string_view text, int pixels, Canvas* canvas, int x, int baseline, Color c,
              float opacity) {
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
    int pen = x;
    FT_UInt previous = 0;
    for (char32_t cp : CodePoints(text)) {
        const FT_UInt glyph = FT_Get_Char_Index(face_, cp);
        if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face_)) {
            FT_Vector kerning;
            FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kerning);
            // Kerning and advances come in 1/64 pixel and the shift drops the fraction, so 640 and
            // 650 both move the pen by 10.
            pen += static_cast<int>(kerning.x >> 6);
        }
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
            continue;
        }
        const FT_GlyphSlot slot = face_->glyph;
        if (canvas != nullptr) {
            const FT_Bitmap& bitmap = slot->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const uint8_t coverage = bitmap.buffer[row * bitmap.pitch + column];
                    canvas->Blend(pen + slot->bitmap_left + int(column),
                                  baseline - slot->bitmap_top + int(row), c,
                                  opacity * coverage / 255.0f);
                }
            }
        }
        pen += static_cast<int>(slot->advance.x >> 6);
        previous = glyph;
    }
    return pen - x;
}

} // namespace skingen
