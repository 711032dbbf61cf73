// Dialog templates: what the builder writes is what the modal dialog reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/Window.h"

namespace {

using platform::DialogTemplate;
using platform::ParseDialogTemplate;

// Builds dialog templates in memory and reads them back, as a round trip and against words written
// out by hand. The hand-written cases matter because a builder and a parser sharing the same
// mistake would still agree with each other.
TEST(DialogTemplate, ParserReadsWhatTheBuilderWrote) {
    const uint32_t style =
        platform::kWsPopup | platform::kWsVisible | platform::kDsCenter | platform::kDsSetFont;
    const DialogTemplate dialog(style, 800, 480, u"Zipping", 8, u"MS Sans Serif");
    const platform::DialogTemplateInfo info = ParseDialogTemplate(dialog.Data());
    // Popup 0x80000000, visible 0x10000000, centre 0x800 and set-font 0x40 together.
    EXPECT_EQ(info.style, 0x90000840u);
    EXPECT_EQ(info.width, 800);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.title, u"Zipping");
}

TEST(DialogTemplate, WritesTheHeadTitleAndFontAsWords) {
    const DialogTemplate dialog(platform::kDsSetFont, 3, 4, u"T", 8, u"F");
    const auto* words = static_cast<const uint16_t*>(dialog.Data());
    // Style takes two words, low word first, then come two of extended style, the control count,
    // x, y, width 3 and height 4. Single zeros stand for no menu and the default class.
    const std::vector<uint16_t> expected = {0x0040, 0, 0, 0,    0, 0, 0,    3,
                                            4,      0, 0, u'T', 0, 8, u'F', 0};
    EXPECT_EQ(std::vector<uint16_t>(words, words + expected.size()), expected);
}

TEST(DialogTemplate, ParserSkipsMenuAndClassGivenByOrdinalOrName) {
    // style, extended style, no controls, x, y, cx, cy, menu 0xFFFF+ordinal,
    // class "C", title "Hi".
    const std::vector<uint16_t> words = {0x0000, 0x8000, 0, 0,    0, 0,    0,    10,
                                         20,     0xFFFF, 7, u'C', 0, u'H', u'i', 0};
    const platform::DialogTemplateInfo info = ParseDialogTemplate(words.data());
    EXPECT_EQ(info.style, 0x80000000u);
    EXPECT_EQ(info.width, 10);
    EXPECT_EQ(info.height, 20);
    EXPECT_EQ(info.title, u"Hi");
}

} // namespace
