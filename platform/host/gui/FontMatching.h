// The system's font matching on the host (fontconfig): which font file draws a
// face name, with a bold Korean-capable face as the fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::host {

// A font file and the face inside it.
struct FontSource {
    std::string file;
    int32_t index = 0;
};

// The face asked for when fontconfig has it and it covers Hangul; else Debian's
// Korean face (NanumGothic, bold when asked for); else any installed font that
// covers Hangul; else whatever fontconfig offers, which still draws Latin text.
// Nothing when there is no font at all.
std::optional<FontSource> MatchSystemFont(const std::string& faceName, bool bold);

} // namespace platform::host
