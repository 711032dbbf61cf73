// Previews of the skin: each picture as PNG, read back from its BMP file as the
// upgrader will see it, and two whole screens composed at the layout's places.
#pragma once

#include <filesystem>

#include "tools/skingen/Font.h"
#include "tools/skingen/SkinArchive.h"

namespace skingen {

// Writes DIR/<picture>.png for every picture, screen_progress.png (an upgrade
// at 60 %) and screen_panel.png (with a failure panel). Every file appears
// whole or not at all; throws std::runtime_error when one cannot be written.
void WritePreviews(const Skin& skin, Font& font, const std::filesystem::path& dir);

} // namespace skingen
