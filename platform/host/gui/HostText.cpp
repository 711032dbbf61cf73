// The GDI text calls on the host: font objects, the text state of a drawing
// context, and DrawText through the text renderer (FreeType unless a test put
// its own in place).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/Gdi.h"
#include "platform/host/gui/FreeTypeRenderer.h"
#include "platform/host/gui/HostGdi.h"

namespace platform::host {
namespace {

struct RendererSlot {
    std::mutex mutex;
    std::unique_ptr<TextRenderer> renderer;
};

RendererSlot& Slot() {
    static RendererSlot slot;
    return slot;
}

FontObject* SelectedFont(const DeviceContext& dc) {
    return dynamic_cast<FontObject*>(dc.selectedFont);
}

} // namespace

// A null renderer puts the FreeType renderer back.
void SetTextRenderer(std::unique_ptr<TextRenderer> renderer) {
    RendererSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.renderer = std::move(renderer);
}

TextRenderer* CurrentTextRenderer() {
    RendererSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.renderer) {
        slot.renderer = MakeFreeTypeRenderer();
    }
    return slot.renderer.get();
}

} // namespace platform::host

namespace platform {

FontHandle CreateFontIndirect(const LogFont& font) {
    auto object = std::make_unique<FontObject>();
    object->description = font;
    return object.release(); // DeleteObject frees it
}

int32_t SetBkMode(DcHandle dc, int32_t mode) {
    if (dc == nullptr || (mode != kBkTransparent && mode != kBkOpaque)) {
        return 0;
    }
    const int32_t previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

uint32_t SetTextColor(DcHandle dc, uint32_t color) {
    constexpr uint32_t kInvalidColor = 0xFFFFFFFF;
    if (dc == nullptr) {
        return kInvalidColor;
    }
    const uint32_t previous = dc->textColor;
    dc->textColor = color;
    return previous;
}

// The text is drawn over what the bitmap holds (transparent), whatever the
// background mode: contexts carry no background colour to fill with.
int32_t DrawText(DcHandle dc, const char16_t* text, int32_t count, Rect* rect, uint32_t format) {
    if (dc == nullptr || text == nullptr || rect == nullptr || dc->bitmap == nullptr) {
        return 0;
    }
    const std::u16string_view view = count < 0
                                         ? std::u16string_view(text)
                                         : std::u16string_view(text, static_cast<size_t>(count));
    LogFont font;
    if (const FontObject* selected = host::SelectedFont(*dc)) {
        font = selected->description;
    }
    host::TextRenderer* renderer = host::CurrentTextRenderer();
    return renderer->DrawText(*dc->bitmap, font, ColorRefToRgb(dc->textColor), view, *rect, format);
}

} // namespace platform
