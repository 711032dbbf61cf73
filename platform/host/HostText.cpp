// Fonts and text on the host: font objects, the text state of a drawing context,
// and DrawText through a FreeType renderer. Faces are found by fontconfig from the
// font's face name, with a bold Korean-capable face as the fallback; the device's
// settings may name a font file instead.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Gdi.h"
#include "platform/Text.h"
#include "platform/host/HostGdi.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"

namespace platform::host {
namespace {

constexpr char32_t kHangulProbe = 0xAC00; // the first Hangul syllable
constexpr int32_t kDefaultPixelSize = 16; // a font of height 0
constexpr int32_t kMaxPixelSize = 512;    // keeps glyph bitmaps bounded
constexpr size_t kMaxCachedGlyphs = 4096; // per face and size
constexpr int32_t kBoldWeight = 700;

// FT_Library, like FT_Face below, is itself a pointer type, so the unique_ptr aliases name the
// record behind it and the deleter takes the handle.
struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using FtLibraryPtr = std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter>;

struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtFacePtr = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;

struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// A font file and the face inside it.
struct FontSource {
    std::string file;
    // Which face to open in a file that holds several, such as a font collection; 0 is the first.
    int32_t index = 0;
};

// One rendered glyph: coverage values (0..255) and where they stand relative to
// the pen position on the baseline.
struct Glyph {
    // Whole pixels the pen moves after this glyph. The defaults describe a glyph that takes no
    // room and draws nothing, which is what a failed load leaves.
    int32_t advance = 0;
    int32_t left = 0;
    // Distance from the baseline up to the first bitmap row, so a larger value puts the glyph
    // higher; the renderer subtracts it from the baseline.
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Rows from top to bottom with no padding: the value for (x, y) is at y * width + x, whatever
    // row spacing FreeType used.
    std::vector<uint8_t> coverage;
};

// A face opened at one pixel size, with the glyphs rendered so far.
class SizedFace {
public:
    // The face must already have its pixel size set, because the metrics are read here once. They
    // are in 1/64 pixel and are rounded up so that no line is too tight: an ascender of 950 gives
    // 1013 >> 6 = 15, a descender of -250 gives 313 >> 6 = 4, and the line height is 19.
    SizedFace(FtFacePtr face, bool embolden) : face_(std::move(face)), embolden_(embolden) {
        const FT_Size_Metrics& metrics = face_->size->metrics;
        ascender_ = static_cast<int32_t>((metrics.ascender + 63) >> 6);
        const int32_t descent = static_cast<int32_t>((-metrics.descender + 63) >> 6);
        lineHeight_ = std::max(1, ascender_ + descent);
    }

    int32_t Ascender() const { return ascender_; }
    int32_t LineHeight() const { return lineHeight_; }

    // The reference points into the cache. Adding glyphs does not move it, but the clearing of a
    // full cache ends it, so a caller must be done with one glyph before asking for the next.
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
        // A code point the face lacks gives index 0, the face's own missing-glyph shape, so it is
        // still drawn and measured like any other.
        const FT_UInt index = FT_Get_Char_Index(face_.get(), codePoint);
        // Emboldening below works on outlines, so embedded bitmaps are refused for such a face;
        // otherwise a small size could load a ready bitmap and stay thin.
        const FT_Int32 loadFlags = FT_LOAD_DEFAULT | (embolden_ ? FT_LOAD_NO_BITMAP : 0);
        if (FT_Load_Glyph(face_.get(), index, loadFlags) != 0) {
            return glyph;
        }
        FT_GlyphSlot slot = face_->glyph;
        if (embolden_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_GlyphSlot_Embolden(slot);
        }
        // Read after emboldening, which can widen the advance, and before rendering, so that a
        // glyph that fails to render still moves the pen. Rounds to the nearest pixel: 600/64
        // gives 9, 630/64 gives 10.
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
            // FreeType's rows lie pitch bytes apart, which need not equal the width, so each row's
            // start is computed from the pitch. The signed type keeps the sign of the pitch.
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            for (int32_t x = 0; x < glyph.width; ++x) {
                uint8_t value = 0;
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    // Eight pixels share a byte, the leftmost in the highest bit: x = 10 reads
                    // byte 1 with mask 0x80 >> 2 = 0x20.
                    value = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
                } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    // Stretches the bitmap's own grey range to 0..255: with 16 levels, 5 becomes 5
                    // * 255 / 15 = 85, and with 256 levels the value is unchanged. The minimum of
                    // 2 keeps the divisor from being zero. Pixel modes other than these two leave
                    // the coverage at 0.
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
    // The name may fill the whole array without a terminating zero, so the array's size bounds the
    // search as well.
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
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The low half is then skipped so that it is not taken for an
            // unpaired one.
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

// A half-open range of indexes into the decoded text; begin equal to end is an empty line, which
// still takes up a line's height.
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
    // The rest after the last break is a line even when it is empty, so "a" followed by LF counts
    // as two lines, {0,1} and {2,2}.
    lines.push_back({begin, text.size()});
    return lines;
}

// Applies the same filter as the drawing loop, so that wrapping measures exactly what the pen will
// move; a character that is not drawn has no width. Measuring renders the glyph and leaves it in
// the cache for drawing.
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
                // Only the first space after a word marks a break, so a run of spaces is dropped
                // whole. Spaces at the very start do not count: breaking there would give an empty
                // line and leave `begin` where it was.
                if (i > begin && text[i - 1] != U' ' && text[i - 1] != U'\t') {
                    spaceStart = i;
                    haveSpace = true;
                }
                x += advance; // spaces may hang past the edge
                continue;
            }
            // The first character is accepted even when it is wider than the line. Each pass
            // therefore consumes at least one character, and the loop ends for a zero or negative
            // width too.
            if (i > begin && x + advance > width) {
                cut = i;
                break;
            }
            x += advance;
        }
        // No overflow: the rest is the last line. An empty hard line also comes through here and
        // is kept as an empty span, so blank lines survive wrapping.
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
            // No space to go back to, so the word is split just before the character that did not
            // fit, and that character starts the next line.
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
            // Mixes one 8-bit channel; adding 127 rounds to the nearest value. 200 over 0 at alpha
            // 103 is 20600, and (20600 + 127) / 255 gives 81 where plain division would give 80.
            result |= ((top * alpha + bottom * (255 - alpha) + 127) / 255) << shift;
        }
    }
    if (row != nullptr) {
        row[x] = result;
    } else {
        target.SetPixel(x, y, result);
    }
}

class FreeTypeRenderer final : public TextRenderer {
public:
    // Only the word-break bit of `format` is looked at; lines start at the left edge and run down
    // from the top. The rectangle is read but not changed. Returns the height of the laid-out
    // text, or 0 when no face can be had.
    int32_t DrawText(BitmapObject& target, const LogFont& font, uint32_t rgb,
                     std::u16string_view text, Rect& rect, uint32_t format) override {
        // Held for the whole call: the font caches, the FreeType objects and the glyph references
        // taken below are all shared between calls and must not change under a drawing.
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
        // The clip edges and all positions are 64-bit, so a rectangle near the limits of int32_t
        // cannot overflow when line heights and advances are added. An empty intersection simply
        // lets no pixel through.
        const int64_t clipTop = std::max<int64_t>(rect.top, 0);
        const int64_t clipRight = std::min<int64_t>(rect.right, target.width);
        const int64_t clipBottom = std::min<int64_t>(rect.bottom, target.height);
        bool drawn = false;
        for (size_t index = 0; index < lines.size(); ++index) {
            const int64_t lineTop = rect.top + static_cast<int64_t>(index) * face->LineHeight();
            // Later lines lie lower still, so nothing more can show. They still count in the
            // returned height, which is taken from the number of lines.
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
                // The reference is used only until the next GetGlyph call, which may empty the
                // cache.
                const Glyph& glyph = face->GetGlyph(*shown);
                const int64_t originX = pen + glyph.left;
                // With a line top of 10 and an ascender of 15 the baseline is at 25; a glyph whose
                // top is 12 then has its first row at y = 13.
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
                        // Uncovered pixels are skipped before blending, so a line of spaces or
                        // text wholly outside the clip does not mark the bitmap as changed.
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
        // Counts all lines, including those cut off by the clip: three lines of 19 pixels return
        // 57 in any rectangle. The cap keeps the conversion to 32 bits in range.
        const int64_t height = static_cast<int64_t>(lines.size()) * face->LineHeight();
        return static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    }

private:
    // The face for a font description, opened at its pixel size; null when no font
    // can be found at all.
    SizedFace* FaceFor(const LogFont& font) {
        // FreeType is started at the first drawing. A failure is not remembered, so the next
        // drawing tries again.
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
        // Heights of 20 and -20 both give 20 pixels, 0 gives 16 and 2000 is held at 512.
        const auto pixels = static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxPixelSize));
        const bool bold = font.weight >= kBoldWeight;

        std::optional<FontSource> source = Resolve(FaceNameUtf8(font), bold);
        if (!source) {
            return nullptr;
        }
        // The weight is part of the key because one file may serve both requests: a regular file
        // asked for as bold is held a second time, with its glyphs emboldened.
        const auto key = std::make_tuple(source->file, source->index, pixels, bold);
        if (auto it = faces_.find(key); it != faces_.end()) {
            return it->second.get();
        }
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), source->file.c_str(), source->index, &raw) != 0) {
            return nullptr;
        }
        // Owned from here on, so the early return below closes the face.
        FtFacePtr face(raw);
        // A width of 0 means the same as the height. This must come before SizedFace is made,
        // since its constructor reads the metrics of the chosen size.
        if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixels)) != 0) {
            return nullptr;
        }
        // A regular face standing in for a bold one is emboldened.
        const bool embolden = bold && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
        auto sized = std::make_unique<SizedFace>(std::move(face), embolden);
        SizedFace* result = sized.get();
        // The entries are not removed while the renderer lives and each face sits in its own
        // allocation, so the returned pointer outlasts later insertions.
        faces_.emplace(key, std::move(sized));
        return result;
    }

    // The font file for a face name: the device's font file when it has one that
    // opens, else fontconfig's choice.
    std::optional<FontSource> Resolve(const std::string& faceName, bool bold) {
        const std::string configured = ConfiguredFontFile();
        // The configured file is part of the key, so a change of the setting is looked up afresh.
        // Newlines keep the parts apart, and the weight is included because fontconfig may choose
        // a different file for bold.
        const std::string key = configured + '\n' + faceName + (bold ? "\nbold" : "\nregular");
        if (auto it = resolved_.find(key); it != resolved_.end()) {
            return it->second;
        }
        std::optional<FontSource> source;
        if (!configured.empty()) {
            if (Opens(configured)) {
                source = FontSource{configured, 0};
            } else if (reportedBadFiles_.insert(configured).second) {
                DebugPrintf(u"font file %hs cannot be read; using the system's fonts\r\n",
                            configured.c_str());
            }
        }
        if (!source) {
            source = MatchSystemFont(faceName, bold);
        }
        // A search that found nothing is stored too, so the fontconfig lookups are not repeated
        // for every drawing.
        resolved_.emplace(key, source);
        return source;
    }

    // A trial opening of the file's first face, closed again at once. It needs library_, which
    // FaceFor sets up before it calls Resolve.
    bool Opens(const std::string& file) {
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), file.c_str(), 0, &raw) != 0) {
            return false;
        }
        FT_Done_Face(raw);
        return true;
    }

    static std::string ConfiguredFontFile() {
        const std::string& font = sim::CurrentDeviceConfig().font;
        if (font.empty()) {
            return font;
        }
        // A relative file name is taken from the device folder.
        std::filesystem::path path(font);
        if (path.is_relative() && !sim::DeviceRoot().empty()) {
            // Without a device root a relative name stays as it is and is then taken from the
            // process's working directory.
            path = sim::DeviceRoot() / path;
        }
        return path.string();
    }

    // Goes from the most specific choice to the least: the named face, a known Korean face, any
    // font with Hangul, then any font. The first three are accepted only with Hangul coverage; the
    // last is not checked for it.
    static std::optional<FontSource> MatchSystemFont(const std::string& faceName, bool bold) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { FcInit(); });
        const int weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;

        // The face asked for, as fontconfig sees it, when it covers Hangul.
        if (!faceName.empty()) {
            FcPatternPtr pattern(FcPatternCreate());
            if (pattern) {
                FcPatternAddString(pattern.get(), FC_FAMILY,
                                   reinterpret_cast<const FcChar8*>(faceName.c_str()));
                FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
                FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("ko"));
                // Fontconfig answers with its nearest font even when the named family is not
                // installed, so a result alone proves little; the Hangul check decides whether it
                // is usable.
                if (auto source = Match(pattern.get(), Coverage::Hangul)) {
                    return source;
                }
            }
        }
        // Debian's Korean face.
        const char* nanum = bold ? "NanumGothic:bold" : "NanumGothic";
        if (FcPatternPtr pattern{FcNameParse(reinterpret_cast<const FcChar8*>(nanum))}) {
            if (auto source = Match(pattern.get(), Coverage::Hangul)) {
                return source;
            }
        }
        if (auto source = AnyHangulFont(bold)) {
            return source;
        }
        // No Korean font at all: whatever fontconfig offers still draws Latin text.
        FcPatternPtr pattern(FcPatternCreate());
        if (!pattern) {
            return std::nullopt;
        }
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
        return Match(pattern.get(), Coverage::Any);
    }

    enum class Coverage { Hangul, Any };

    static std::optional<FontSource> Match(FcPattern* pattern, Coverage coverage) {
        // FcFontMatch expects a pattern that has been through both substitutions: the
        // configuration's rules first, then the defaults for what is still unset. They alter the
        // caller's pattern, which is used for this one match.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPatternPtr match(FcFontMatch(nullptr, pattern, &result));
        if (!match) {
            return std::nullopt;
        }
        return SourceOf(match.get(), coverage);
    }

    // The file name and the character set read here belong to the pattern and are not freed. The
    // returned FontSource has its own copy of the name, so it outlives the pattern.
    static std::optional<FontSource> SourceOf(FcPattern* font, Coverage coverage) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
            return std::nullopt;
        }
        if (coverage == Coverage::Hangul) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
                FcCharSetHasChar(charset, kHangulProbe) == FcFalse) {
                return std::nullopt;
            }
        }
        // Stays 0, the first face, when the pattern carries no index.
        int index = 0;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        return FontSource{reinterpret_cast<const char*>(file), index};
    }

    // Any installed font that covers Hangul, a bold one when asked for and present.
    // The choice is made by file name so that it does not depend on listing order.
    static std::optional<FontSource> AnyHangulFont(bool bold) {
        FcPatternPtr pattern(FcPatternCreate());
        FcCharSet* charset = FcCharSetCreate();
        if (!pattern || charset == nullptr) {
            if (charset != nullptr) {
                FcCharSetDestroy(charset);
            }
            return std::nullopt;
        }
        FcCharSetAddChar(charset, kHangulProbe);
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset);
        // The pattern holds its own reference to the set, so ours can be released before the
        // listing.
        FcCharSetDestroy(charset);
        // The listed fonts carry only these three properties. The character set is not among them,
        // which is why SourceOf is called with Coverage::Any below; the listing pattern has
        // already required Hangul.
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern.get(), objects);
        FcObjectSetDestroy(objects);
        if (fonts == nullptr) {
            return std::nullopt;
        }
        std::optional<FontSource> best;
        std::pair<bool, std::string> bestRank;
        for (int i = 0; i < fonts->nfont; ++i) {
            std::optional<FontSource> candidate = SourceOf(fonts->fonts[i], Coverage::Any);
            if (!candidate) {
                continue;
            }
            int weight = FC_WEIGHT_REGULAR;
            FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
            // Pairs compare their flag first and false sorts before true: for a bold request
            // {false, "b.ttf"} beats {true, "a.ttf"}. For a regular request the flag is false
            // throughout and the file name alone decides.
            const bool missesWeight = bold && weight < FC_WEIGHT_BOLD;
            std::pair<bool, std::string> rank{missesWeight, candidate->file};
            if (!best || rank < bestRank) {
                best = std::move(candidate);
                bestRank = std::move(rank);
            }
        }
        FcFontSetDestroy(fonts);
        return best;
    }

    std::mutex mutex_;
    // Must stay declared before faces_: members are destroyed in reverse order, and each face has
    // to be closed before the library that made it.
    FtLibraryPtr library_;
    std::map<std::tuple<std::string, int32_t, int32_t, bool>, std::unique_ptr<SizedFace>> faces_;
    std::map<std::string, std::optional<FontSource>> resolved_;
    std::set<std::string> reportedBadFiles_;
};

// The mutex guards the pointer only, not the drawing; FreeTypeRenderer has a lock of its own for
// that.
struct RendererSlot {
    std::mutex mutex;
    std::unique_ptr<TextRenderer> renderer;
};

RendererSlot& Slot() {
    static RendererSlot slot;
    return slot;
}

// Null when no font is selected or the selected object is not a font.
FontObject* SelectedFont(const DeviceContext& dc) {
    return dynamic_cast<FontObject*>(dc.selectedFont);
}

} // namespace

// A null renderer puts the FreeType renderer back.
void SetTextRenderer(std::unique_ptr<TextRenderer> renderer) {
    RendererSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // The previous renderer is destroyed here, so a pointer got earlier from CurrentTextRenderer
    // must no longer be in use.
    slot.renderer = std::move(renderer);
}

TextRenderer* CurrentTextRenderer() {
    RendererSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.renderer) {
        // Made at the first request, and again after a null renderer was set. The new one starts
        // with empty caches.
        slot.renderer = std::make_unique<FreeTypeRenderer>();
    }
    return slot.renderer.get();
}

} // namespace platform::host

namespace platform {

// Stores only a copy of the description. No font file is looked for until text is drawn, so a face
// name that does not exist is no failure here.
FontHandle CreateFontIndirect(const LogFont& font) {
    auto object = std::make_unique<FontObject>();
    object->description = font;
    return object.release(); // DeleteObject frees it
}

// Returns the mode that was set before, for the caller to put back, or 0 for a null context or an
// unknown mode, in which case nothing changes.
int32_t SetBkMode(DcHandle dc, int32_t mode) {
    if (dc == nullptr || (mode != kBkTransparent && mode != kBkOpaque)) {
        return 0;
    }
    const int32_t previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

uint32_t SetTextColor(DcHandle dc, uint32_t color) {
    // The failure value has its top byte set, which keeps it apart from an ordinary 0x00BBGGRR
    // colour.
    constexpr uint32_t kInvalidColor = 0xFFFFFFFF;
    if (dc == nullptr) {
        return kInvalidColor;
    }
    const uint32_t previous = dc->textColor;
    dc->textColor = color;
    return previous;
}

// The text is drawn over what the bitmap holds (transparent), whatever the
// background mode: contexts carry no background colour to fill with.
int32_t DrawText(DcHandle dc, const char16_t* text, int32_t count, Rect* rect, uint32_t format) {
    if (dc == nullptr || text == nullptr || rect == nullptr || dc->bitmap == nullptr) {
        return 0;
    }
    // A negative count reads up to the terminating zero. Otherwise exactly `count` UTF-16 units
    // are taken and no terminator is looked for, so a count of 0 gives an empty view and a height
    // of 0.
    const std::u16string_view view = count < 0
                                         ? std::u16string_view(text)
                                         : std::u16string_view(text, static_cast<size_t>(count));
    LogFont font;
    if (const FontObject* selected = host::SelectedFont(*dc)) {
        font = selected->description;
    }
    host::TextRenderer* renderer = host::CurrentTextRenderer();
    // The context keeps its colour as the caller set it, and the conversion happens only here, so
    // a renderer receives the RGB order it blends with.
    return renderer->DrawText(*dc->bitmap, font, ColorRefToRgb(dc->textColor), view, *rect, format);
}

} // namespace platform
