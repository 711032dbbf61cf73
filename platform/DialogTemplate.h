// In-memory dialog templates without controls, in the platform's layout: the
// fixed 18-byte head (style, extended style, control count, position, size),
// then menu, class and title as 16-bit words, then the font when the style has
// kDsSetFont. DialogBoxIndirectParam reads what DialogTemplate writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class DialogTemplate {
public:
    // A template at the origin with no menu and the default dialog class.
    DialogTemplate(uint32_t style, uint16_t width, uint16_t height, const char16_t* title,
                   uint16_t fontPoints, const char16_t* fontFace);

    // The template's bytes, aligned as the platform wants them.
    const void* Data() const { return words_.data(); }

private:
    void Put(uint16_t word) { words_.push_back(word); }
    void Put32(uint32_t value);
    void PutText(const char16_t* text);

    std::vector<uint16_t> words_;
};

struct DialogTemplateInfo {
    uint32_t style = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::u16string title;
};

// Reads the style, size and title of a template (menu and class may be 0 for
// none, 0xFFFF and an ordinal, or a zero-terminated string).
DialogTemplateInfo ParseDialogTemplate(const void* bytes);

} // namespace platform
