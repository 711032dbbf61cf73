#include "tools/skingen/SkinArchive.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "platform/Text.h"
#include "platform/sim/OutputFile.h"
#include "tools/fwpack/lib/ZipBuilder.h"
#include "tools/skingen/BmpWriter.h"
#include "tools/skingen/SkinPictures.h"
#include "ui/ScreenLayout.h"
#include "ui/SkinEntryNames.h"
#include "ui/SkinImages.h"

namespace skingen {

namespace {

// The time stamp of every entry.
constexpr fwpack::DosDateTime kEntryTime{2024, 1, 15, 9, 0, 0};

// The names of the pictures, in the archive's order (Skin::All()).
constexpr const char16_t* kEntryNames[] = {
    skin_entry::kUpdateBackground, skin_entry::kClosingBackground, skin_entry::kProgressBar,
    skin_entry::kMessagePanel,     skin_entry::kOkNormal,          skin_entry::kOkPressed,
    skin_entry::kNoNormal,         skin_entry::kNoPressed,
};

SkinPicture Picture(const char16_t* name, std::vector<uint8_t> bytes) {
    return {platform::Utf16ToUtf8(name), std::move(bytes)};
}

} // namespace

// The pointers lead into this object, so they must not outlive it; calling this on a temporary
// Skin would leave them dangling.
std::array<const SkinPicture*, 8> Skin::All() const {
    return {&updateBackground, &closingBackground, &progressBar, &messagePanel,
            &okNormal,         &okPressed,         &noNormal,    &noPressed};
}

bool IsSkinArchive(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return false;
    }
    const auto size = static_cast<uint32_t>(bytes.size());
    return std::all_of(std::begin(kEntryNames), std::end(kEntryNames), [&](const char16_t* name) {
        ZipEntry entry;
        int32_t index = 0;
        return FindSkinEntry(bytes.data(), size, name, &entry, &index) == 1;
    });
}

Skin DrawSkin(Font& font) {
    const Canvas panel = DrawMessagePanel();
    auto button = [&](const platform::Rect& rect, const char* label, ButtonLook look) {
        return Rgb565Bitmap(DrawButton(panel, rect, font, label, look));
    };
    Skin skin;
    skin.updateBackground =
        Picture(skin_entry::kUpdateBackground, PaletteBitmap(DrawUpdateBackground(font), 255));
    skin.closingBackground =
        Picture(skin_entry::kClosingBackground, PaletteBitmap(DrawClosingBackground(font), 235));
    skin.progressBar = Picture(skin_entry::kProgressBar, Rgb565Bitmap(DrawProgressBar()));
    skin.messagePanel = Picture(skin_entry::kMessagePanel, Rgb565Bitmap(panel));
    skin.okNormal = Picture(skin_entry::kOkNormal, button(rcOkButton, "확인", ButtonLook::Normal));
    skin.okPressed =
        Picture(skin_entry::kOkPressed, button(rcOkButton, "확인", ButtonLook::Pressed));
    skin.noNormal =
        Picture(skin_entry::kNoNormal, button(rcNoButton, "아니오", ButtonLook::Normal));
    skin.noPressed =
        Picture(skin_entry::kNoPressed, button(rcNoButton, "아니오", ButtonLook::Pressed));
    return skin;
}

void WriteSkinArchive(const Skin& skin, const std::filesystem::path& target) {
    std::vector<fwpack::ZipInput> entries;
    for (const SkinPicture* picture : skin.All()) {
        fwpack::ZipInput entry;
        entry.name = picture->name;
        entry.data = picture->bytes;
        entry.time = kEntryTime;
        entry.method = fwpack::ZipMethod::Deflated;
        entries.push_back(std::move(entry));
    }
    if (const auto written = platform::sim::WriteOutputFile(target, fwpack::BuildZip(entries));
        !written) {
        throw std::runtime_error(written.ErrorMessage());
    }
}

} // namespace skingen
