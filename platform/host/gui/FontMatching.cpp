// The system's font matching on the host: fontconfig finds the font file for a
// face name, insisting on a face that covers Hangul, since the screen's texts
// are Korean.
#include "platform/host/gui/FontMatching.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>
#include <utility>

namespace platform::host {

namespace {

constexpr char32_t kHangulProbe = 0xAC00; // the first Hangul syllable

struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

enum class Coverage { Hangul, Any };

// The font file and face of a fontconfig pattern; with Coverage::Hangul only
// when the font covers Hangul.
std::optional<FontSource> SourceOf(FcPattern* font, Coverage coverage) {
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
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return FontSource{reinterpret_cast<const char*>(file), index};
}

// fontconfig's best match for a pattern.
std::optional<FontSource> Match(FcPattern* pattern, Coverage coverage) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(nullptr, pattern, &result));
    if (!match) {
        return std::nullopt;
    }
    return SourceOf(match.get(), coverage);
}

// Any installed font that covers Hangul, a bold one when asked for and present.
// The choice is made by file name so that it does not depend on listing order.
std::optional<FontSource> AnyHangulFont(bool bold) {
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
    FcCharSetDestroy(charset);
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

} // namespace

std::optional<FontSource> MatchSystemFont(const std::string& faceName, bool bold) {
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

} // namespace platform::host
