// The names of the eight pictures in the skin archive (resources/skin/skin.zip).
#pragma once

namespace skin_entry {

inline constexpr char16_t kUpdateBackground[] = u"setting_update_bg2.bmp";
inline constexpr char16_t kClosingBackground[] = u"setting_close_bg.bmp";
inline constexpr char16_t kProgressBar[] = u"setting_update_loading_pre.bmp";
inline constexpr char16_t kMessagePanel[] = u"mb_bg.bmp";
inline constexpr char16_t kOkNormal[] = u"mb_ok_nor.bmp";
inline constexpr char16_t kOkPressed[] = u"mb_ok_pre.bmp";
inline constexpr char16_t kNoNormal[] = u"mb_no_nor.bmp";
inline constexpr char16_t kNoPressed[] = u"mb_no_pre.bmp";

} // namespace skin_entry
