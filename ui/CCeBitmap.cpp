#include "ui/CCeBitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "ui/BitmapFile.h"

namespace {

using bitmap_file::kColorTableAt;
using bitmap_file::kFileHeaderSize;
using bitmap_file::kInfoHeaderSize;
constexpr uint32_t kMagenta = 0x00FF00FF;

// Colour-table entries for a depth; a colours-used count within that number replaces it.
uint32_t ColorTableEntries(uint16_t bitsPerPixel, uint32_t colorsUsed) {
    uint32_t entries = 0;
    switch (bitsPerPixel) {
    case 1:
        entries = 2;
        break;
    case 2:
        entries = 4;
        break;
    case 4:
        entries = 16;
        break;
    case 8:
        entries = 256;
        break;
    case 16:
    case 32:
        entries = 3; // bit-field masks
        break;
    default:
        entries = 0;
        break;
    }
    if (colorsUsed > 0 && colorsUsed <= entries) {
        entries = colorsUsed;
    }
    return entries;
}

int32_t RefuseDamaged(const char* reason) {
    platform::DebugPrintf(u"Damaged bitmap file: %hs\r\n", reason);
    return 0;
}

} // namespace

CCeBitmap::CCeBitmap() = default;

CCeBitmap::~CCeBitmap() {
    Release();
    platform::DebugPrintf(u"CCeBitmap::~CCeBitmap ()\r\n");
}

int32_t CCeBitmap::Load(const uint8_t* image, uint32_t length) {
    Release();
    if (image == nullptr || length < 2 ||
        platform::ReadLe16(image + bitmap_file::kTypeAt) != bitmap_file::kType) {
        platform::DebugPrintf(u"Not a bitmap file\r\n");
        return 0;
    }
    // Every field below is checked against the bytes really given, so a damaged
    // or hostile file can never make the copy read past the buffer.
    if (length < kColorTableAt) {
        return RefuseDamaged("truncated header");
    }
    const uint32_t fileSize = platform::ReadLe32(image + bitmap_file::kFileSizeAt);
    const uint32_t pixelOffset = platform::ReadLe32(image + bitmap_file::kPixelOffsetAt);
    platform::BitmapInfo info;
    std::memcpy(&info.header, image + kFileHeaderSize, kInfoHeaderSize);
    platform::BitmapInfoHeader& header = info.header;
    if (header.size == 0) {
        return 0; // no info header at all: refused without a line
    }
    if (fileSize > length) {
        return RefuseDamaged("file size beyond the data");
    }
    if (fileSize < kColorTableAt) {
        return RefuseDamaged("file size");
    }
    if (header.size < kInfoHeaderSize || header.size > fileSize - kFileHeaderSize) {
        return RefuseDamaged("info header size");
    }
    // Rows are bottom-up only: a negative height (top-down rows) is refused.
    if (header.width <= 0 || header.height <= 0 || header.width > kMaxDimension ||
        header.height > kMaxDimension) {
        return RefuseDamaged("picture size");
    }
    if (int64_t{header.width} * header.height > kMaxPixels) {
        return RefuseDamaged("picture area");
    }
    if (pixelOffset < kFileHeaderSize + header.size || pixelOffset > fileSize) {
        return RefuseDamaged("pixel data offset");
    }

    const uint32_t entries = ColorTableEntries(header.bitCount, header.clrUsed);
    if (entries == 3 && header.bitCount == 16) {
        // 16-bit pictures are always read as 5-6-5, whatever masks the file carries.
        info.colors[0] = 0xF800;
        info.colors[1] = 0x07E0;
        info.colors[2] = 0x001F;
        header.compression = platform::kBiBitFields;
        header.xPelsPerMeter = 0;
        header.yPelsPerMeter = 0;
        header.clrUsed = 0;
    } else if (entries != 3 && entries > 0) {
        // The table always starts right after the 40-byte header.
        if (kColorTableAt + entries * 4 > pixelOffset) {
            return RefuseDamaged("colour table");
        }
        std::memcpy(info.colors, image + kColorTableAt, entries * 4);
    }

    // A file that promises fewer pixel bytes than the rows need gives only those.
    const int64_t pixelBytes = bitmap_file::RowSize(header.bitCount, header.width) * header.height;
    const int64_t available = int64_t{fileSize} - pixelOffset;
    const auto count = static_cast<uint32_t>(std::min(pixelBytes, available));

    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[std::max(count, 1u)]);
    if (!pixels) {
        platform::DebugPrintf(u"Out of memory for DIB bits\r\n");
        return 0;
    }
    std::memcpy(pixels.get(), image + pixelOffset, count);
    header.sizeImage = count;

    if (CreatePicture(info, pixels.get(), count) == 0) {
        return 0;
    }
    pixels.reset();
    if (ConvertToDisplay() == 0) {
        return 0;
    }
    width = header.width;
    height = header.height;
    return 1;
}

// Builds the DIB section and fills it with the pixel bytes that were given.
int32_t CCeBitmap::CreatePicture(const platform::BitmapInfo& info, const uint8_t* pixels,
                                 uint32_t count) {
    void* bits = nullptr;
    dib = platform::CreateDIBSection(nullptr, &info, platform::kDibRgbColors, &bits, nullptr, 0);
    if (dib == nullptr || bits == nullptr) {
        platform::DebugPrintf(u"CreateDIBSection failed\r\n");
        if (dib != nullptr) {
            platform::DeleteObject(dib);
            dib = nullptr;
        }
        return 0;
    }
    // Only the bytes really copied: the section is zero-filled beyond them.
    std::memcpy(bits, pixels, count);
    return 1;
}

// Copies the DIB section once into a display-compatible bitmap held by memDC;
// the section is deleted in every case.
int32_t CCeBitmap::ConvertToDisplay() {
    platform::DcHandle screen = platform::GetDC(nullptr);
    platform::DcHandle temporary = screen ? platform::CreateCompatibleDC(screen) : nullptr;
    memDC = screen ? platform::CreateCompatibleDC(screen) : nullptr;

    platform::BitmapDescription description;
    const bool described = platform::GetObject(dib, sizeof(description), &description) > 0;
    if (screen != nullptr && described && description.width > 0 && description.height > 0) {
        bitmap = platform::CreateCompatibleBitmap(screen, description.width, description.height);
    }

    bool copied = false;
    if (temporary != nullptr && memDC != nullptr && bitmap != nullptr) {
        memDCStock = platform::SelectObject(memDC, bitmap);
        platform::GdiHandle temporaryStock = platform::SelectObject(temporary, dib);
        copied = platform::BitBlt(memDC, 0, 0, description.width, description.height, temporary, 0,
                                  0, platform::kSrcCopy);
        platform::SelectObject(temporary, temporaryStock);
    }

    if (temporary != nullptr) {
        platform::DeleteDC(temporary);
    }
    platform::DeleteObject(dib);
    dib = nullptr;
    if (screen != nullptr) {
        platform::ReleaseDC(nullptr, screen);
    }
    if (!copied) {
        platform::DebugPrintf(u"Bitmap conversion to the display failed\r\n");
        Release();
        return 0;
    }
    return 1;
}

int32_t CCeBitmap::Draw(platform::DcHandle dc, const platform::Rect& rect) {
    if (memDC == nullptr) {
        return 0; // nothing loaded: nothing to copy
    }
    return platform::BitBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                            memDC, 0, 0, platform::kSrcCopy)
               ? 1
               : 0;
}

int32_t CCeBitmap::DrawTransparent(platform::DcHandle dc, const platform::Rect& rect) {
    if (memDC == nullptr) {
        return 0;
    }
    return platform::TransparentImage(dc, rect.left, rect.top, rect.right - rect.left,
                                      rect.bottom - rect.top, memDC, 0, 0, width, height, kMagenta)
               ? 1
               : 0;
}

void CCeBitmap::Release() {
    // The picture is taken out of its context before either is deleted: a
    // bitmap still selected into a context cannot be deleted.
    if (memDC != nullptr) {
        if (bitmap != nullptr && memDCStock != nullptr) {
            platform::SelectObject(memDC, memDCStock);
        }
        platform::DeleteDC(memDC);
        memDC = nullptr;
    }
    memDCStock = nullptr;
    if (bitmap != nullptr) {
        platform::DeleteObject(bitmap);
        bitmap = nullptr;
    }
    width = 0;
    height = 0;
}

bool CCeBitmap::IsLoaded() const {
    return memDC != nullptr && bitmap != nullptr;
}
