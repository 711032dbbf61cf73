/*
 * Writes a control-less dialog template as a run of 16-bit words and reads the main fields back
 * out of such bytes. The constructor appends the fields strictly in layout order, since position
 * alone identifies them. The parser takes the size from fixed offsets, then must step over the
 * variable-length menu and class to find the title.
 */
#include "platform/DialogTemplate.h"

#include "platform/Window.h"

namespace platform {

DialogTemplate::DialogTemplate(uint32_t style, uint16_t width, uint16_t height,
                               const char16_t* title, uint16_t fontPoints,
                               const char16_t* fontFace) {
    Put32(style);
    Put32(0); // extended style
    Put(0);   // no controls
    Put(0);   // x
    Put(0);   // y
    Put(width);
    Put(height);
    Put(0); // no menu
    Put(0); // default dialog class
    PutText(title);
    // The font fields exist only with this style bit; without it fontFace is never read.
    if ((style & kDsSetFont) != 0) {
        Put(fontPoints);
        PutText(fontFace);
    }
}

void DialogTemplate::Put32(uint32_t value) {
    // Low word first, matching the parser's word(0) and word(2).
    Put(static_cast<uint16_t>(value));
    Put(static_cast<uint16_t>(value >> 16));
}

void DialogTemplate::PutText(const char16_t* text) {
    while (*text != 0) {
        Put(static_cast<uint16_t>(*text++));
    }
    Put(0);
}

DialogTemplateInfo ParseDialogTemplate(const void* bytes) {
    DialogTemplateInfo info;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Assembles bytes singly, so the input needs no alignment.
    auto word = [&](size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); };
    info.style = static_cast<uint32_t>(word(0)) | (static_cast<uint32_t>(word(2)) << 16);
    info.width = static_cast<int16_t>(word(14));
    info.height = static_cast<int16_t>(word(16));
    size_t at = 18;
    auto skipItem = [&] {
        const uint16_t first = word(at);
        if (first == 0) {
            at += 2;
        } else if (first == 0xFFFF) {
            // The 0xFFFF marker and its ordinal take two words.
            at += 4;
        } else {
            for (int guard = 0; guard < 256 && word(at) != 0; ++guard) {
                at += 2;
            }
            at += 2;
        }
    };
    skipItem(); // menu
    skipItem(); // class
    for (int guard = 0; guard < 256 && word(at) != 0; ++guard) {
        info.title.push_back(static_cast<char16_t>(word(at)));
        at += 2;
    }
    return info;
}

} // namespace platform
