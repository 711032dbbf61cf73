// The host's text renderer: FreeType draws the glyphs of the face that the
// device's font file or the system's font matching gives, anti-aliased, into
// the target bitmap.
#include "platform/host/gui/FreeTypeRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Text.h"
#include "platform/host/gui/FontMatching.h"
#include "platform/sim/FontFile.h"

namespace platform::host {

namespace {

constexpr int32_t kDefaultPixelSize = 16; // a font of height 0
constexpr int32_t kMaxPixelSize = 512;    // keeps glyph bitmaps bounded
constexpr size_t kMaxCachedGlyphs = 4096; // per face and size
constexpr int32_t kBoldWeight = 700;

struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using FtLibraryPtr = std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter>;

struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtFacePtr = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;

// One rendered glyph: coverage values (0..255) and where they stand relative to
// the pen position on the baseline.
struct Glyph {
    int32_t advance = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> coverage;
};

// A face opened at one pixel size, with the glyphs rendered so far.
class SizedFace {
public:
    SizedFace(FtFacePtr face, bool embolden) : face_(std::move(face)), embolden_(embolden) {
        const FT_Size_Metrics& metrics = face_->size->metrics;
        ascender_ = static_cast<int32_t>((metrics.ascender + 63) >> 6);
        const int32_t descent = static_cast<int32_t>((-metrics.descender + 63) >> 6);
        lineHeight_ = std::max(1, ascender_ + descent);
    }

    int32_t Ascender() const { return ascender_; }
    int32_t LineHeight() const { return lineHeight_; }

    const Glyph& GetGlyph(char32_t codePoint) {
        if (auto it = glyphs_.find(codePoint); it != glyphs_.end()) {
            return it->second;
        }
        if (glyphs_.size() >= kMaxCachedGlyphs) {
            glyphs_.clear();
        }
        return glyphs_.emplace(codePoint, Render(codePoint)).first->second;
    }

private:
    Glyph Render(char32_t codePoint) {
        Glyph glyph;
        const FT_UInt index = FT_Get_Char_Index(face_.get(), codePoint);
        const FT_Int32 loadFlags = FT_LOAD_DEFAULT | (embolden_ ? FT_LOAD_NO_BITMAP : 0);
        if (FT_Load_Glyph(face_.get(), index, loadFlags) != 0) {
            return glyph;
        }
        FT_GlyphSlot slot = face_->glyph;
        if (embolden_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_GlyphSlot_Embolden(slot);
        }
        glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            return glyph;
        }
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int32_t>(bitmap.width);
        glyph.height = static_cast<int32_t>(bitmap.rows);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
        for (int32_t y = 0; y < glyph.height; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            for (int32_t x = 0; x < glyph.width; ++x) {
                uint8_t value = 0;
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    value = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
                } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    const unsigned levels =
                        std::max(bitmap.num_grays, static_cast<unsigned short>(2));
                    value = static_cast<uint8_t>(row[x] * 255u / (levels - 1));
                }
                glyph.coverage[static_cast<size_t>(y) * glyph.width + x] = value;
            }
        }
        return glyph;
    }

    FtFacePtr face_;
    bool embolden_ = false;
    int32_t ascender_ = 0;
    int32_t lineHeight_ = 1;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

std::string FaceNameUtf8(const LogFont& font) {
    size_t length = 0;
    while (length < std::size(font.faceName) && font.faceName[length] != 0) {
        ++length;
    }
    return Utf16ToUtf8(std::u16string_view(font.faceName, length));
}

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
std::u32string DecodeUtf16(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// What is drawn for a code point: tabs as spaces, other control characters not at all.
std::optional<char32_t> Printable(char32_t codePoint) {
    if (codePoint == U'\t') {
        return U' ';
    }
    if (codePoint < 0x20 || codePoint == 0x7F) {
        return std::nullopt;
    }
    return codePoint;
}

struct LineSpan {
    size_t begin = 0;
    size_t end = 0;
};

// Splits at line breaks: CR, LF and CR LF each end one line.
std::vector<LineSpan> HardLines(const std::u32string& text) {
    std::vector<LineSpan> lines;
    if (text.empty()) {
        return lines;
    }
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            lines.push_back({begin, i});
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
                ++i;
            }
            begin = i + 1;
        }
    }
    lines.push_back({begin, text.size()});
    return lines;
}

int32_t Advance(SizedFace& face, char32_t codePoint) {
    const std::optional<char32_t> shown = Printable(codePoint);
    return shown ? face.GetGlyph(*shown).advance : 0;
}

// Breaks one line between words so that it fits `width`; a word longer than the
// line is broken between characters. The spaces at a break are dropped.
void WrapLine(const std::u32string& text, LineSpan line, SizedFace& face, int64_t width,
              std::vector<LineSpan>& out) {
    size_t begin = line.begin;
    while (true) {
        int64_t x = 0;
        size_t spaceStart = 0; // the last run of spaces after `begin` (0: none yet)
        bool haveSpace = false;
        size_t cut = line.end;
        for (size_t i = begin; i < line.end; ++i) {
            const char32_t c = text[i];
            const int32_t advance = Advance(face, c);
            if (c == U' ' || c == U'\t') {
                if (i > begin && text[i - 1] != U' ' && text[i - 1] != U'\t') {
                    spaceStart = i;
                    haveSpace = true;
                }
                x += advance; // spaces may hang past the edge
                continue;
            }
            if (i > begin && x + advance > width) {
                cut = i;
                break;
            }
            x += advance;
        }
        if (cut == line.end) {
            out.push_back({begin, line.end});
            return;
        }
        if (haveSpace) {
            out.push_back({begin, spaceStart});
            begin = spaceStart;
            while (begin < line.end && (text[begin] == U' ' || text[begin] == U'\t')) {
                ++begin;
            }
        } else {
            out.push_back({begin, cut});
            begin = cut;
        }
        if (begin >= line.end) {
            return;
        }
    }
}

// Blends `rgb` with coverage `alpha` over one target pixel.
void BlendPixel(BitmapObject& target, int32_t x, int32_t y, uint32_t rgb, uint32_t alpha) {
    uint32_t* row = target.Row(y);
    const uint32_t under = row != nullptr ? row[x] : target.Pixel(x, y);
    uint32_t result = rgb;
    if (alpha < 255) {
        result = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t top = (rgb >> shift) & 0xFF;
            const uint32_t bottom = (under >> shift) & 0xFF;
            result |= ((top * alpha + bottom * (255 - alpha) + 127) / 255) << shift;
        }
    }
    if (row != nullptr) {
        row[x] = result;
    } else {
        target.SetPixel(x, y, result);
    }
}

// Lays out and draws text with FreeType, blending each glyph's coverage over
// the bitmap: lines at CR, LF and CR LF, word-wrapped with kDtWordBreak.
class FreeTypeRenderer final : public TextRenderer {
public:
    int32_t DrawText(BitmapObject& target, const LogFont& font, uint32_t rgb,
                     std::u16string_view text, Rect& rect, uint32_t format) override {
        std::lock_guard lock(mutex_);
        SizedFace* face = FaceFor(font);
        if (face == nullptr) {
            return 0;
        }
        const std::u32string codePoints = DecodeUtf16(text);
        std::vector<LineSpan> lines;
        for (const LineSpan& line : HardLines(codePoints)) {
            if ((format & kDtWordBreak) != 0) {
                WrapLine(codePoints, line, *face, rect.Width(), lines);
            } else {
                lines.push_back(line);
            }
        }

        // Everything stays inside the rectangle and the bitmap.
        const int64_t clipLeft = std::max<int64_t>(rect.left, 0);
        const int64_t clipTop = std::max<int64_t>(rect.top, 0);
        const int64_t clipRight = std::min<int64_t>(rect.right, target.width);
        const int64_t clipBottom = std::min<int64_t>(rect.bottom, target.height);
        bool drawn = false;
        for (size_t index = 0; index < lines.size(); ++index) {
            const int64_t lineTop = rect.top + static_cast<int64_t>(index) * face->LineHeight();
            if (lineTop >= clipBottom) {
                break;
            }
            const int64_t baseline = lineTop + face->Ascender();
            int64_t pen = rect.left;
            for (size_t i = lines[index].begin; i < lines[index].end && pen < clipRight; ++i) {
                const std::optional<char32_t> shown = Printable(codePoints[i]);
                if (!shown) {
                    continue;
                }
                const Glyph& glyph = face->GetGlyph(*shown);
                const int64_t originX = pen + glyph.left;
                const int64_t originY = baseline - glyph.top;
                for (int32_t gy = 0; gy < glyph.height; ++gy) {
                    const int64_t y = originY + gy;
                    if (y < clipTop || y >= clipBottom) {
                        continue;
                    }
                    for (int32_t gx = 0; gx < glyph.width; ++gx) {
                        const int64_t x = originX + gx;
                        const uint8_t alpha =
                            glyph.coverage[static_cast<size_t>(gy) * glyph.width + gx];
                        if (alpha == 0 || x < clipLeft || x >= clipRight) {
                            continue;
                        }
                        BlendPixel(target, static_cast<int32_t>(x), static_cast<int32_t>(y), rgb,
                                   alpha);
                        drawn = true;
                    }
                }
                pen += glyph.advance;
            }
        }
        if (drawn) {
            target.dirty = true;
        }
        const int64_t height = static_cast<int64_t>(lines.size()) * face->LineHeight();
        return static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    }

private:
    // The face for a font description, opened at its pixel size; null when no font
    // can be found at all.
    SizedFace* FaceFor(const LogFont& font) {
        if (!library_) {
            FT_Library library = nullptr;
            if (FT_Init_FreeType(&library) != 0) {
                return nullptr;
            }
            library_.reset(library);
        }
        // Cell height (positive) and character height (negative) both give the pixel size.
        int64_t size = font.height < 0 ? -static_cast<int64_t>(font.height) : font.height;
        if (size == 0) {
            size = kDefaultPixelSize;
        }
        const auto pixels = static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxPixelSize));
        const bool bold = font.weight >= kBoldWeight;

        std::optional<FontSource> source = Resolve(FaceNameUtf8(font), bold);
        if (!source) {
            return nullptr;
        }
        const auto key = std::make_tuple(source->file, source->index, pixels, bold);
        if (auto it = faces_.find(key); it != faces_.end()) {
            return it->second.get();
        }
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), source->file.c_str(), source->index, &raw) != 0) {
            return nullptr;
        }
        FtFacePtr face(raw);
        if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixels)) != 0) {
            return nullptr;
        }
        // A regular face standing in for a bold one is emboldened.
        const bool embolden = bold && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
        auto sized = std::make_unique<SizedFace>(std::move(face), embolden);
        SizedFace* result = sized.get();
        faces_.emplace(key, std::move(sized));
        return result;
    }

    // The font file for a face name: the device's font file when it has one that
    // opens, else the system's choice.
    std::optional<FontSource> Resolve(const std::string& faceName, bool bold) {
        const std::string configured = sim::ConfiguredFontFile().string();
        const std::string key = configured + '\n' + faceName + (bold ? "\nbold" : "\nregular");
        if (auto it = resolved_.find(key); it != resolved_.end()) {
            return it->second;
        }
        std::optional<FontSource> source;
        if (!configured.empty()) {
            if (Opens(configured)) {
                source = FontSource{configured, 0};
            } else {
                sim::ReportUnusableFontFile(configured);
            }
        }
        if (!source) {
            source = MatchSystemFont(faceName, bold);
        }
        resolved_.emplace(key, source);
        return source;
    }

    bool Opens(const std::string& file) {
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), file.c_str(), 0, &raw) != 0) {
            return false;
        }
        FT_Done_Face(raw);
        return true;
    }

    std::mutex mutex_;
    FtLibraryPtr library_;
    std::map<std::tuple<std::string, int32_t, int32_t, bool>, std::unique_ptr<SizedFace>> faces_;
    std::map<std::string, std::optional<FontSource>> resolved_;
};

} // namespace

std::unique_ptr<TextRenderer> MakeFreeTypeRenderer() {
    return std::make_unique<FreeTypeRenderer>();
}

} // namespace platform::host
