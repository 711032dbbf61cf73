// Font matching of the Windows back end.
#pragma once

#include "platform/win32/Win32Internal.h"

namespace platform::win32 {

// The Korean-capable face used when the face a font asks for is not installed
// (the device carries its own; the machine has NanumGothic).
inline constexpr wchar_t kFallbackFace[] = L"NanumGothic";

// Keeps the font's face when the system has it, else puts the fallback face in.
void ResolveFontFace(LOGFONTW& font);

} // namespace platform::win32
