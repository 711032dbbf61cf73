// The skin: the eight pictures of the upgrade screen, unpacked from the zip
// archive embedded in the program as a raw-data resource.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/ZipArchive.h"
#include "platform/Gdi.h"
#include "platform/Resources.h"
#include "resources/SkinArchiveId.h"
#include "ui/CCeBitmap.h"
#include "ui/CCeButton.h"
#include "ui/CCeProgressBar.h"

// An unpacked picture larger than this is not one of ours; it is skipped.
constexpr uint32_t kMaxSkinImageSize = 16u * 1024 * 1024;

// The controller's members that the skin fills.
struct SkinTargets {
    std::unique_ptr<CCeBitmap>& backgroundImage;
    std::unique_ptr<CCeBitmap>& closingImage;
    std::unique_ptr<CCeProgressBar>& progressBar;
    std::unique_ptr<CCeBitmap>& panelImage;
    CCeButton& okButton;
    CCeButton& noButton;
};

// Builds every skin object it can from the archive of `module`; the progress
// bar and the buttons are given `memDC` (the back buffer) to draw into. Each
// picture is independent: one that is missing or broken is left out.
void LoadSkinImages(platform::ModuleHandle module, platform::DcHandle memDC, SkinTargets targets);

// Looks `name` up in the archive ignoring letter case; 1 with the entry's record
// and index when found, else 0.
[[nodiscard]] int32_t FindSkinEntry(const uint8_t* archive, uint32_t size, const char16_t* name,
                                    ZipEntry* entry, int32_t* index);
// Unpacks the entry into `buffer` (of the entry's uncompressed size); 1 on success.
int32_t ExtractSkinEntry(const uint8_t* archive, uint32_t size, uint8_t* buffer,
                         const ZipEntry& entry, int32_t index);
