// UTF-8 / UTF-16 conversion. Broken input never fails: each maximal ill-formed
// subpart of UTF-8 becomes one U+FFFD, and an unpaired surrogate becomes U+FFFD.
#include "platform/Text.h"

#include <algorithm>

namespace platform {

namespace {

// Decodes UTF-8 one sequence at a time into code points and writes them as UTF-16, and goes the
// other way by joining surrogate pairs before encoding. ClassifyLead decides what may follow a
// lead byte, while AppendCodePoint and AppendUtf8 do the encoding once a code point is known. The
// remaining functions measure zero-terminated wide strings, compare text without ASCII case and
// quote text for messages. Nothing is kept between calls.
constexpr char16_t kReplacement = 0xFFFD;

// The well-formed ranges of UTF-8: for a lead byte, how many continuation bytes
// follow and which range the first of them must lie in (this rules out overlong
// forms, surrogates and values above U+10FFFF).
struct LeadInfo {
    int continuations = -1; // -1: not a lead byte
    unsigned char firstLow = 0x80;
    unsigned char firstHigh = 0xBF;
};

LeadInfo ClassifyLead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    // Tested before the E1 to EF range, which contains ED; otherwise ED A0 80 would decode to the
    // surrogate U+D800.
    if (lead == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    // Bytes 80 to C1 and F5 to FF start no sequence and keep the default count of -1.
    return {};
}

// Expects a value up to U+10FFFF. Above U+FFFF it writes a surrogate pair: U+1F600 less 0x10000 is
// 0xF600, which gives D83D DE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Puts the high bits in the lead byte and six bits in each following byte, so U+20AC becomes E2 82
// AC. Callers replace unpaired surrogates first, as they are not rejected here.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since no byte yields more than one UTF-16 unit; four-byte sequences
    // yield two.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const LeadInfo info = ClassifyLead(lead);
        if (info.continuations < 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Keeps only the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
        // continuations.
        char32_t cp = lead & (0x3F >> info.continuations);
        size_t next = i + 1;
        int taken = 0;
        for (; taken < info.continuations && next < utf8.size(); ++taken, ++next) {
            const auto byte = static_cast<unsigned char>(utf8[next]);
            const unsigned char low = taken == 0 ? info.firstLow : 0x80;
            const unsigned char high = taken == 0 ? info.firstHigh : 0xBF;
            // Leaves next on the offending byte, so E2 82 41 gives one U+FFFD and then 'A'.
            if (byte < low || byte > high) {
                break;
            }
            cp = (cp << 6) | (byte & 0x3F);
        }
        if (taken == info.continuations) {
            AppendCodePoint(out, cp);
        } else {
            // The bytes taken so far are one ill-formed subpart; decoding
            // resumes at the byte that broke the sequence.
            out.push_back(kReplacement);
        }
        i = next;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        // The bounds test comes before the look at the next unit; a high surrogate at the very end
        // falls to the replacement branch.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            const char32_t cp =
                0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
            AppendUtf8(out, cp);
            // Steps over the low surrogate, which would otherwise be replaced as unpaired.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

size_t WideLength(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// The view does not own the text, which must outlive it; null gives an empty view.
std::u16string_view WideView(const char16_t* text) {
    return {text, WideLength(text)};
}

namespace {

template <typename Char> Char LowerAscii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool EqualIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    return std::ranges::equal(a, b, {}, LowerAscii<Char>, LowerAscii<Char>);
}

} // namespace

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return EqualIgnoringAsciiCase(a, b);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return EqualIgnoringAsciiCase(a, b);
}

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0                 ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 0;
    // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
    // in bounds.
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string HexNumber(uint32_t value, int minimumDigits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0 || static_cast<int>(digits.size()) < minimumDigits);
    return "0x" + digits;
}

std::string QuotedForMessage(std::string_view text) {
    constexpr size_t kMaxShown = 60;
    std::string shown = "'";
    size_t at = 0;
    // The limit counts characters, not bytes, so the result can be longer than 60 bytes; a byte
    // replaced by '?' counts as one.
    for (size_t characters = 0; at < text.size() && characters < kMaxShown; ++characters) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
            ++at;
        } else if (const size_t length = Utf8SequenceLength(text, at); length != 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            shown.push_back('?');
            ++at;
        }
    }
    // Text is left over only when the limit stopped the loop: exactly 60 characters get no dots,
    // 61 do.
    if (at < text.size()) {
        shown += "...";
    }
    return shown + "'";
}

namespace {

constexpr bool IsControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

template <typename String> void AppendEscaped(String& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char unit : {'\\', 'x', kHex[(c >> 4) & 0xF], kHex[c & 0xF]}) {
        out.push_back(static_cast<typename String::value_type>(unit));
    }
}

} // namespace

std::u16string EscapeControlCharacters(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        if (IsControlCharacter(unit)) {
            AppendEscaped(out, unit);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

std::string EscapeControlCharacters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size(); ++at) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        const auto next = at + 1 < utf8.size() ? static_cast<unsigned char>(utf8[at + 1]) : 0;
        if (IsControlCharacter(byte) && byte < 0x80) {
            AppendEscaped(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) { // U+0080-U+009F
            AppendEscaped(out, next);
            ++at;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

} // namespace platform
