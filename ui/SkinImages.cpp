#include "ui/SkinImages.h"

#include <new>

#include "platform/Debug.h"
#include "ui/ScreenLayout.h"
#include "ui/SkinEntryNames.h"

namespace {

// One unpacked picture; empty when its entry is missing, too large, cannot be
// allocated or does not unpack.
struct UnpackedImage {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    explicit operator bool() const { return bytes != nullptr; }
};

// Keeps only a pointer to the archive, so the resource memory must outlive this object. A null
// pointer or zero size is allowed and makes each Unpack return an empty image.
class SkinArchive {
public:
    SkinArchive(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    // Finds and unpacks one entry. The first picture is announced with a line
    // of its own, every later one with its name.
    UnpackedImage Unpack(const char16_t* name, bool first) const {
        ZipEntry entry;
        int32_t index = 0;
        if (FindSkinEntry(data_, size_, name, &entry, &index) == 0) {
            return {};
        }
        if (first) {
            platform::DebugPrintf(u"Image file Finded\r\n");
        } else {
            platform::DebugPrintf(u"Image file : %s\r\n", name);
        }
        UnpackedImage image;
        // The limit is checked before the allocation, which also keeps the "+ 1" below from
        // wrapping a 32-bit size of 0xFFFFFFFF to 0.
        if (entry.uncompressedSize > kMaxSkinImageSize) {
            platform::DebugPrintf(u"Skin image too large : %s\r\n", name);
            return {};
        }
        // The extra zeroed byte follows the picture and is not counted in length; an entry of size
        // 0 still gets a one-byte buffer.
        image.bytes.reset(new (std::nothrow) uint8_t[entry.uncompressedSize + 1]());
        if (!image.bytes) {
            platform::DebugPrintf(u"Out of memory for skin image : %s\r\n", name);
            return {};
        }
        image.length = entry.uncompressedSize;
        // Returning an empty image here frees the partly filled buffer, so a caller never sees
        // bytes from a failed extraction.
        if (ExtractSkinEntry(data_, size_, image.bytes.get(), entry, index) == 0) {
            return {};
        }
        platform::DebugPrintf(u"Unzip ImageFile Success\r\n");
        return image;
    }

private:
    const uint8_t* data_;
    uint32_t size_;
};

std::unique_ptr<CCeBitmap> LoadPicture(const SkinArchive& archive, const char16_t* name,
                                       bool first) {
    UnpackedImage image = archive.Unpack(name, first);
    if (!image) {
        return nullptr;
    }
    auto picture = std::make_unique<CCeBitmap>();
    static_cast<void>(picture->Load(image.bytes.get(), image.length)); // a failure leaves it empty
    return picture;
}

// A button needs both its looks unpacked; without the normal one the pressed
// one is not even looked for.
void LoadButton(const SkinArchive& archive, const char16_t* normalName, const char16_t* pressedName,
                const platform::Rect& rect, platform::DcHandle memDC, CCeButton& button) {
    UnpackedImage normal = archive.Unpack(normalName, false);
    if (!normal) {
        return;
    }
    UnpackedImage pressed = archive.Unpack(pressedName, false);
    if (!pressed) {
        return;
    }
    // A button that cannot be made stays without looks and is never hit.
    static_cast<void>(button.Create(rect, memDC, normal.bytes.get(), normal.length,
                                    pressed.bytes.get(), pressed.length));
}

} // namespace

int32_t FindSkinEntry(const uint8_t* archive, uint32_t size, const char16_t* name, ZipEntry* entry,
                      int32_t* index) {
    if (archive == nullptr || size == 0 || name == nullptr || entry == nullptr ||
        index == nullptr) {
        return 0;
    }
    ZipArchivePtr zip(ZipArchive::OpenFromMemory(archive, size, nullptr));
    if (!zip) {
        return 0;
    }
    // Results are collected in locals first, so the caller's entry and index stay untouched when
    // the lookup fails.
    ZipEntry found;
    int32_t foundIndex = -1;
    if (ZipArchive::FindEntry(zip.get(), name, true, &foundIndex, &found) != ZipStatus::Ok) {
        return 0;
    }
    *entry = found;
    *index = foundIndex;
    return 1;
}

int32_t ExtractSkinEntry(const uint8_t* archive, uint32_t size, uint8_t* buffer,
                         const ZipEntry& entry, int32_t index) {
    if (archive == nullptr || size == 0 || buffer == nullptr) {
        return 0;
    }
    ZipArchivePtr zip(ZipArchive::OpenFromMemory(archive, size, nullptr));
    if (!zip) {
        return 0;
    }
    // The index selects what is unpacked, while the entry supplies only the buffer size. Both must
    // come from the same FindSkinEntry call, and the buffer must hold at least uncompressedSize
    // bytes.
    return ZipArchive::ExtractToMemory(zip.get(), index, buffer, entry.uncompressedSize) ==
                   ZipStatus::Ok
               ? 1
               : 0;
}

void LoadSkinImages(platform::ModuleHandle module, platform::DcHandle memDC, SkinTargets targets) {
    // Without the resource every lookup fails and nothing is built.
    const platform::ResourceData resource =
        platform::FindResourceData(module, SKIN_ARCHIVE_ID, platform::kResourceTypeRawData);
    const SkinArchive archive(resource.data, resource.size);

    if (auto picture = LoadPicture(archive, skin_entry::kUpdateBackground, true)) {
        targets.backgroundImage = std::move(picture);
    }
    if (auto picture = LoadPicture(archive, skin_entry::kClosingBackground, false)) {
        targets.closingImage = std::move(picture);
    }
    if (UnpackedImage bar = archive.Unpack(skin_entry::kProgressBar, false)) {
        targets.progressBar = std::make_unique<CCeProgressBar>();
        // A bar that cannot be made draws nothing.
        static_cast<void>(
            targets.progressBar->Create(rcProgressBar, memDC, bar.bytes.get(), bar.length));
    }
    if (auto picture = LoadPicture(archive, skin_entry::kMessagePanel, false)) {
        targets.panelImage = std::move(picture);
    }
    LoadButton(archive, skin_entry::kOkNormal, skin_entry::kOkPressed, rcOkButton, memDC,
               targets.okButton);
    LoadButton(archive, skin_entry::kNoNormal, skin_entry::kNoPressed, rcNoButton, memDC,
               targets.noButton);
}
