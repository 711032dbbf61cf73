// Font matching: Windows' own mapping would draw a missing face's Korean text
// with whatever face it picks (often one without Hangul), so a face that is
// not installed is replaced by the Korean-capable fallback.
#include "platform/win32/Win32Fonts.h"

#include <cwchar>

namespace platform::win32 {

namespace {

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0; // one is enough
}

bool FaceInstalled(const wchar_t* face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(query.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(screen, &query, &NoteFace, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

} // namespace

void ResolveFontFace(LOGFONTW& font) {
    if (font.lfFaceName[0] != 0 && FaceInstalled(font.lfFaceName)) {
        return;
    }
    std::wcsncpy(font.lfFaceName, kFallbackFace, LF_FACESIZE - 1);
    font.lfFaceName[LF_FACESIZE - 1] = 0;
}

} // namespace platform::win32
