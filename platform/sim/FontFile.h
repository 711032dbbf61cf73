// The family name inside a TrueType or OpenType font file (the face name a
// back end that draws with the system's fonts asks for after adding the file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::sim {

// The family (name 1) of the file's first font, preferring the Windows
// platform's US English record and then any Windows record; nothing when the
// file is not a font or its name table is damaged.
std::optional<std::u16string> FontFamilyName(std::span<const uint8_t> file);

} // namespace platform::sim
