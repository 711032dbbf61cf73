// Font matching: Windows' own mapping would draw a missing face's Korean text
// with whatever face it picks (often one without Hangul), so a face that is
// not installed is replaced by the Korean-capable fallback. A font file named
// by device.conf is added to the session's fonts and its face used for all text.
#include "platform/win32/Win32Fonts.h"

#include <cwchar>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/FontFile.h"
#include "platform/sim/InputFile.h"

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

// The file's face once it is among the session's fonts; nothing when the file
// cannot be read, is not a font or is refused.
std::optional<std::u16string> AddFontFile(const std::filesystem::path& path) {
    const ErrorOr<std::vector<uint8_t>> bytes = sim::ReadFileBytes(path);
    std::optional<std::u16string> face =
        bytes ? sim::FontFamilyName(bytes.Value()) : std::optional<std::u16string>();
    // The font table takes a whole path in the system's spelling (drive, backslashes).
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error).make_preferred();
    if (!face || face->size() >= LF_FACESIZE || error || ::AddFontResourceW(whole.c_str()) == 0) {
        return std::nullopt;
    }
    return face;
}

// The face of device.conf's `font` file, added on first use; nothing when
// unset or unusable, and the system's matching applies.
std::optional<std::u16string> ConfiguredFace() {
    static std::mutex lock;
    static std::filesystem::path addedFor; // the file the face below belongs to
    static std::optional<std::u16string> face;
    const std::filesystem::path file = sim::ConfiguredFontFile();
    std::lock_guard<std::mutex> guard(lock);
    if (file != addedFor) {
        addedFor = file;
        face.reset();
        if (!file.empty()) {
            face = AddFontFile(file);
            if (!face) {
                sim::ReportUnusableFontFile(file);
            }
        }
    }
    return face;
}

} // namespace

void ResolveFontFace(LOGFONTW& font) {
    if (const std::optional<std::u16string> configured = ConfiguredFace()) {
        std::wcsncpy(font.lfFaceName, Wide(configured->c_str()), LF_FACESIZE - 1);
        font.lfFaceName[LF_FACESIZE - 1] = 0;
        return;
    }
    if (font.lfFaceName[0] != 0 && FaceInstalled(font.lfFaceName)) {
        return;
    }
    std::wcsncpy(font.lfFaceName, kFallbackFace, LF_FACESIZE - 1);
    font.lfFaceName[LF_FACESIZE - 1] = 0;
}

} // namespace platform::win32
