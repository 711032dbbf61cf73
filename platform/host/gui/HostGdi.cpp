// Drawing contexts, bitmaps and block transfers on the host.
#include "platform/host/gui/HostGdi.h"

#include <algorithm>
#include <mutex>

#include "platform/Gdi.h"
#include "platform/host/gui/Display.h"
#include "platform/host/gui/HostWindowInternal.h"

namespace platform {

namespace {

constexpr int32_t kMaxBitmapSide = 8192;

BitmapObject* AsBitmap(GdiHandle object) {
    return dynamic_cast<BitmapObject*>(object);
}

FontObject* AsFont(GdiHandle object) {
    return dynamic_cast<FontObject*>(object);
}

// Every context starts with a font of its own, so that selecting a font always
// hands back one to restore.
DeviceContext* MakeContext() {
    auto* dc = new DeviceContext;
    dc->stockFont = std::make_unique<FontObject>();
    dc->selectedFont = dc->stockFont.get();
    return dc;
}

DeviceContext* MakeMemoryContext() {
    DeviceContext* dc = MakeContext();
    dc->stockBitmap = std::make_unique<SurfaceBitmap>(1, 1);
    dc->bitmap = dc->stockBitmap.get();
    dc->selectedBitmap = dc->stockBitmap.get();
    return dc;
}

void ReleaseBitmapSelection(DeviceContext* dc) {
    if (auto* bitmap = AsBitmap(dc->selectedBitmap);
        bitmap != nullptr && bitmap != dc->stockBitmap.get()) {
        bitmap->selectedIn = std::max(0, bitmap->selectedIn - 1);
    }
}

void ReleaseFontSelection(DeviceContext* dc) {
    if (auto* font = AsFont(dc->selectedFont); font != nullptr && font != dc->stockFont.get()) {
        font->selectedIn = std::max(0, font->selectedIn - 1);
    }
}

void ReleaseSelections(DeviceContext* dc) {
    ReleaseBitmapSelection(dc);
    ReleaseFontSelection(dc);
}

} // namespace

DcHandle GetDC(WindowHandle window) {
    DeviceContext* dc = MakeContext();
    dc->window = window;
    if (window == nullptr) {
        dc->isScreen = true;
        dc->bitmap = &host::CurrentDisplay().Surface();
    } else {
        dc->bitmap = host::WindowSurface(window);
        if (dc->bitmap == nullptr) {
            delete dc;
            return nullptr;
        }
    }
    return dc;
}

int32_t ReleaseDC(WindowHandle, DcHandle dc) {
    if (dc == nullptr) {
        return 0;
    }
    const bool onScreen = dc->bitmap == &host::CurrentDisplay().Surface();
    const bool changed = dc->bitmap != nullptr && dc->bitmap->dirty;
    ReleaseFontSelection(dc);
    delete dc;
    if (onScreen && changed) {
        host::CurrentDisplay().Present();
    }
    return 1;
}

DcHandle CreateCompatibleDC(DcHandle) {
    return MakeMemoryContext();
}

bool DeleteDC(DcHandle dc) {
    if (dc == nullptr || dc->window != nullptr || dc->isScreen) {
        return false;
    }
    ReleaseSelections(dc);
    delete dc;
    return true;
}

BitmapHandle CreateCompatibleBitmap(DcHandle, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        return nullptr;
    }
    return new SurfaceBitmap(width, height);
}

GdiHandle SelectObject(DcHandle dc, GdiHandle object) {
    if (dc == nullptr || object == nullptr) {
        return nullptr;
    }
    if (auto* bitmap = AsBitmap(object)) {
        if (dc->window != nullptr || dc->isScreen) {
            return nullptr; // a window context always draws to its window
        }
        GdiHandle previous = dc->selectedBitmap;
        ReleaseBitmapSelection(dc);
        dc->selectedBitmap = object;
        dc->bitmap = bitmap;
        if (bitmap != dc->stockBitmap.get()) {
            ++bitmap->selectedIn;
        }
        return previous;
    }
    if (auto* font = AsFont(object)) {
        GdiHandle previous = dc->selectedFont;
        ReleaseFontSelection(dc);
        dc->selectedFont = object;
        if (font != dc->stockFont.get()) {
            ++font->selectedIn;
        }
        return previous;
    }
    return nullptr;
}

bool DeleteObject(GdiHandle object) {
    if (object == nullptr) {
        return false;
    }
    // An object still selected into a context is not deleted: the context would
    // keep a dangling pointer.
    if (auto* bitmap = AsBitmap(object); bitmap != nullptr && bitmap->selectedIn > 0) {
        return false;
    }
    if (auto* font = AsFont(object); font != nullptr && font->selectedIn > 0) {
        return false;
    }
    delete object;
    return true;
}

bool BitBlt(DcHandle target, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle source,
            int32_t sourceX, int32_t sourceY, uint32_t rasterOperation) {
    if (target == nullptr || source == nullptr || target->bitmap == nullptr ||
        source->bitmap == nullptr || rasterOperation != kSrcCopy) {
        return false;
    }
    BitmapObject& to = *target->bitmap;
    const BitmapObject& from = *source->bitmap;
    // Clip against both bitmaps, moving source and target together.
    if (sourceX < 0) {
        width += sourceX;
        x -= sourceX;
        sourceX = 0;
    }
    if (sourceY < 0) {
        height += sourceY;
        y -= sourceY;
        sourceY = 0;
    }
    if (x < 0) {
        width += x;
        sourceX -= x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        sourceY -= y;
        y = 0;
    }
    width = std::min({width, to.width - x, from.width - sourceX});
    height = std::min({height, to.height - y, from.height - sourceY});
    if (width <= 0 || height <= 0) {
        return true;
    }
    auto& writable = const_cast<BitmapObject&>(from);
    for (int32_t row = 0; row < height; ++row) {
        uint32_t* out = to.Row(y + row);
        const uint32_t* in = &to == &from ? nullptr : writable.Row(sourceY + row);
        if (out != nullptr && in != nullptr) {
            std::copy(in + sourceX, in + sourceX + width, out + x);
            continue;
        }
        if (out != nullptr && &to != &from) {
            from.ReadRow(sourceX, sourceY + row, width, out + x);
            continue;
        }
        for (int32_t column = 0; column < width; ++column) {
            to.SetPixel(x + column, y + row, from.Pixel(sourceX + column, sourceY + row));
        }
    }
    to.dirty = true;
    return true;
}

int32_t GetObject(GdiHandle object, int32_t size, void* out) {
    auto* bitmap = AsBitmap(object);
    if (bitmap == nullptr || out == nullptr ||
        size < static_cast<int32_t>(sizeof(BitmapDescription))) {
        return 0;
    }
    BitmapDescription description;
    description.width = bitmap->width;
    description.height = bitmap->height;
    description.bitsPerPixel = static_cast<uint16_t>(bitmap->BitsPerPixel());
    description.widthBytes = ((bitmap->width * bitmap->BitsPerPixel() + 15) / 16) * 2;
    description.planes = 1;
    description.bits = bitmap->Bits();
    *static_cast<BitmapDescription*>(out) = description;
    return static_cast<int32_t>(sizeof(BitmapDescription));
}

} // namespace platform
