// device.conf's font file, and the family name inside a TrueType or OpenType
// font file (the face name a back end that draws with the system's fonts asks
// for after adding the file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform::sim {

// device.conf's `font` as a host path: a relative name is taken from the
// device folder, a name from the root (as "/usr/share/..." under Wine, which
// Windows calls relative) as it stands. Empty when unset: the back end's own
// font matching draws the text.
std::filesystem::path ConfiguredFontFile();

// Says, once for each file, that the configured font file cannot be used and
// the system's fonts draw the text instead.
void ReportUnusableFontFile(const std::filesystem::path& file);

// The family (name 1) of the file's first font, preferring the Windows
// platform's US English record and then any Windows record; nothing when the
// file is not a font or its name table is damaged.
std::optional<std::u16string> FontFamilyName(std::span<const uint8_t> file);

} // namespace platform::sim
