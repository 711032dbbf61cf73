// UTF-8 / UTF-16 conversion (the platform's code page 65001).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Every invalid or truncated UTF-8 sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a zero-terminated wide string.
size_t WideLength(const char16_t* text);
std::u16string_view WideView(const char16_t* text);

// Equal when ASCII letters are compared without their case (the device's file
// and store names); other characters must match exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Text from outside the program made safe to show in a message, in single
// quotes: at most 60 characters ("..." after them), control characters and
// bytes that are no UTF-8 shown as '?'.
std::string QuotedForMessage(std::string_view text);

// A number for a message in hexadecimal, upper-case, after "0x", with at least
// `minimumDigits` digits: "0x1F", "0x0A" (two digits, as a byte is shown).
std::string HexNumber(uint32_t value, int minimumDigits = 1);

// Names from outside the program (archive entries, paths) made safe to show on
// one line: every control character (U+0000-U+001F, U+007F-U+009F) becomes
// "\xHH", its code in two hex digits; everything else stays as it is. The
// UTF-8 form escapes the same characters (C1 controls as their two-byte
// sequences) and leaves every other byte, valid or not, as it is.
std::u16string EscapeControlCharacters(std::u16string_view text);
std::string EscapeControlCharacters(std::string_view utf8);

} // namespace platform
