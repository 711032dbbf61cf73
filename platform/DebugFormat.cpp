// Our own wide printf-style formatter, for the debug output and the screen texts.
//
// The formatter follows the platform's wide printf: %s and %c take wide text,
// %hs, %S, %hc and %C narrow text (read as UTF-8). Integer lengths keep the
// device's sizes: no modifier, h and l are 32-bit, ll and I64 are 64-bit, z is
// the host's size_t. %n is never honoured: it would write through an argument.
#include "platform/Debug.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace platform {

namespace {

// Longest text one call can produce; widths from a broken format stay bounded.
constexpr size_t kMaxFormattedUnits = size_t{1} << 20;
// Caps a width or precision at 1048576, whether it comes from digits or from a * argument.
constexpr int kMaxFieldSize = 1 << 20;

// Collects formatted text up to a limit; everything past it is dropped.
class WideOutput {
public:
    explicit WideOutput(size_t limit) : limit_(limit) {}

    bool Full() const { return text_.size() >= limit_; }
    // Cannot wrap below zero, because Put, Repeat and Append all clip to the limit before they
    // grow the text.
    size_t Room() const { return limit_ - text_.size(); }

    void Put(char16_t unit) {
        if (!Full()) {
            text_.push_back(unit);
        }
    }
    // Clips the count first, so a huge pad width costs no more than the room left.
    void Repeat(char16_t unit, size_t count) { text_.append(std::min(count, Room()), unit); }
    void Append(std::u16string_view text) { text_.append(text.substr(0, Room())); }
    void AppendAscii(std::string_view text) {
        for (char c : text) {
            Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
    }

    // Moves the text out, so this is the last call on an output.
    std::u16string Take() { return std::move(text_); }

private:
    size_t limit_;
    std::u16string text_;
};

// va_list wrapped so that helpers can take arguments from it by reference.
struct ArgReader {
    // On some ABIs va_list is an array type that decays to a pointer when passed as a parameter.
    // Inside a struct it passes by reference the same way everywhere, and each va_arg in a helper
    // moves the one shared position.
    va_list list;
};

// For integers, Default, Long and Wide all read a 32-bit argument. For S and C, Long and Wide
// select wide text.
enum class Length { Default, Char, Short, Long, LongLong, Size, Wide };

// One parsed conversion, filled in by ParseFlags, ParseWidthAndPrecision and ParseLength in that
// order. The defaults describe a bare conversion such as %d.
struct FieldSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    // Never negative: a negative * argument becomes the left flag plus a positive width, so the
    // casts to size_t below are sound.
    int width = 0;
    int precision = -1; // -1: none given
    Length length = Length::Default;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Reads a decimal field size, saturating so that a hostile width cannot overflow.
int ParseFieldSize(const char16_t*& p) {
    int value = 0;
    while (IsDigit(*p)) {
        // The cap applies at every digit, so the largest intermediate value is 1048576 * 10 + 9,
        // well inside an int. Further digits are still consumed and do not leak into the output.
        value = std::min(kMaxFieldSize, value * 10 + (*p - u'0'));
        ++p;
    }
    return value;
}

void ParseFlags(const char16_t*& p, FieldSpec& spec) {
    // Flags may come in any order and may repeat. The first other character ends the loop
    // unconsumed. Leading zeros are taken here, so %08x gives the zero flag and then width 8.
    for (;; ++p) {
        switch (*p) {
        case u'-':
            spec.left = true;
            break;
        case u'+':
            spec.plus = true;
            break;
        case u' ':
            spec.space = true;
            break;
        case u'#':
            spec.alternate = true;
            break;
        case u'0':
            spec.zero = true;
            break;
        default:
            return;
        }
    }
}

void ParseWidthAndPrecision(const char16_t*& p, FieldSpec& spec, ArgReader& args) {
    if (*p == u'*') {
        ++p;
        const int width = va_arg(args.list, int);
        if (width < 0) {
            spec.left = true;
            // Negating INT32_MIN would overflow, so it goes straight to the cap. An argument of -8
            // means left-aligned in 8 units.
            spec.width = width == INT32_MIN ? kMaxFieldSize : std::min(kMaxFieldSize, -width);
        } else {
            spec.width = std::min(kMaxFieldSize, width);
        }
    } else {
        spec.width = ParseFieldSize(p);
    }
    // Without a dot the precision stays -1, which later code treats differently from 0.
    if (*p != u'.') {
        return;
    }
    ++p;
    if (*p == u'*') {
        ++p;
        const int precision = va_arg(args.list, int);
        // A negative * precision counts as none given.
        spec.precision = precision < 0 ? -1 : std::min(kMaxFieldSize, precision);
    } else {
        // A dot without digits yields 0, so %.d means precision 0.
        spec.precision = ParseFieldSize(p);
    }
}

void ParseLength(const char16_t*& p, FieldSpec& spec) {
    switch (*p) {
    case u'h':
        ++p;
        spec.length = Length::Short;
        if (*p == u'h') {
            ++p;
            spec.length = Length::Char;
        }
        return;
    case u'l':
        ++p;
        spec.length = Length::Long;
        if (*p == u'l') {
            ++p;
            spec.length = Length::LongLong;
        }
        return;
    case u'L':
    case u'j':
    case u'q':
        ++p;
        spec.length = Length::LongLong;
        return;
    case u'z':
    case u't':
        ++p;
        spec.length = Length::Size;
        return;
    case u'w':
        ++p;
        spec.length = Length::Wide;
        return;
    case u'I':
        // The && stops at the first mismatch, so p[2] is read only after p[1] matched and the
        // terminator is never passed.
        if (p[1] == u'6' && p[2] == u'4') {
            p += 3;
            spec.length = Length::LongLong;
        } else if (p[1] == u'3' && p[2] == u'2') {
            p += 3;
            spec.length = Length::Long;
        } else {
            ++p;
            spec.length = Length::Size;
        }
        return;
    default:
        return;
    }
}

// Pads `body` to the field width on the side the flags ask for.
void EmitPadded(WideOutput& out, const FieldSpec& spec, std::u16string_view body) {
    // The body is never cut to the width: a body of 7 units in a field of 5 gets no padding and
    // goes out whole.
    const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > body.size()
                           ? static_cast<size_t>(spec.width) - body.size()
                           : 0;
    if (!spec.left) {
        out.Repeat(u' ', pad);
    }
    out.Append(body);
    if (spec.left) {
        out.Repeat(u' ', pad);
    }
}

// Digits come out lowest first and are reversed at the end. The do loop runs at least once, so 0
// gives "0" and not an empty text.
std::u16string Digits(uint64_t value, unsigned base, bool upper) {
    const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    do {
        text.push_back(static_cast<char16_t>(digits[value % base]));
        value /= base;
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    return text;
}

// One integer field: sign or prefix, precision zeros, width padding.
void EmitInteger(WideOutput& out, const FieldSpec& spec, uint64_t magnitude, bool negative,
                 bool isSigned, char16_t conversion) {
    const unsigned base = conversion == u'o'                           ? 8
                          : (conversion == u'x' || conversion == u'X') ? 16
                                                                       : 10;
    std::u16string digits = Digits(magnitude, base, conversion == u'X');
    // A zero with precision 0 prints no digits, though width padding and a sign still apply.
    if (spec.precision == 0 && magnitude == 0) {
        digits.clear();
    }
    // Precision sets a minimum digit count that leaves out the sign: -42 with %.5d gives -00042.
    if (spec.precision > 0 && digits.size() < static_cast<size_t>(spec.precision)) {
        digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), u'0');
    }
    std::u16string prefix;
    if (isSigned) {
        if (negative) {
            prefix = u"-";
        } else if (spec.plus) {
            prefix = u"+";
        } else if (spec.space) {
            prefix = u" ";
        }
    }
    if (spec.alternate) {
        // Octal gets its leading zero as a digit, and only if precision has not already put one
        // there: 8 with %#o gives 010. It also restores the 0 that precision 0 removed.
        if (base == 8 && (digits.empty() || digits.front() != u'0')) {
            digits.insert(digits.begin(), u'0');
        } else if (base == 16 && magnitude != 0) {
            // Nothing is overwritten here, since base 16 arrives only from FormatUnsigned, which
            // passes isSigned as false. Zero gets no prefix.
            prefix = conversion == u'X' ? u"0X" : u"0x";
        }
    }
    const size_t length = prefix.size() + digits.size();
    // Zeros go between prefix and digits: -42 with %06d has length 3, so three zeros make -00042.
    // Left alignment or a given precision turns this off and leaves the padding to spaces.
    if (spec.zero && !spec.left && spec.precision < 0 && static_cast<size_t>(spec.width) > length) {
        digits.insert(0, static_cast<size_t>(spec.width) - length, u'0');
    }
    EmitPadded(out, spec, prefix + digits);
}

// Char and short arguments arrive promoted to int, so they are read as int and then narrowed. The
// type read must match what the caller passed, or every later argument is misread.
void FormatSigned(WideOutput& out, const FieldSpec& spec, ArgReader& args) {
    int64_t value = 0;
    switch (spec.length) {
    case Length::Char:
        value = static_cast<signed char>(va_arg(args.list, int));
        break;
    case Length::Short:
        value = static_cast<int16_t>(va_arg(args.list, int));
        break;
    case Length::LongLong:
        value = va_arg(args.list, long long);
        break;
    case Length::Size:
        value = va_arg(args.list, ptrdiff_t);
        break;
    default:
        value = va_arg(args.list, int);
        break;
    }
    const bool negative = value < 0;
    // Negates in unsigned arithmetic, because -INT64_MIN does not fit in int64_t. Here it gives
    // 2^63 correctly.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The letter only picks the base, so u'd' serves %i as well.
    EmitInteger(out, spec, magnitude, negative, true, u'd');
}

void FormatUnsigned(WideOutput& out, const FieldSpec& spec, ArgReader& args, char16_t conversion) {
    uint64_t value = 0;
    switch (spec.length) {
    case Length::Char:
        // Narrowing drops the upper bits of the promoted argument: -1 with %hhx prints ff.
        value = static_cast<unsigned char>(va_arg(args.list, unsigned));
        break;
    case Length::Short:
        value = static_cast<uint16_t>(va_arg(args.list, unsigned));
        break;
    case Length::LongLong:
        value = va_arg(args.list, unsigned long long);
        break;
    case Length::Size:
        value = va_arg(args.list, size_t);
        break;
    default:
        value = va_arg(args.list, unsigned);
        break;
    }
    // With isSigned false, the plus and space flags have no effect.
    EmitInteger(out, spec, value, false, false, conversion);
}

// Wide text, at most `precision` units, never read past them.
std::u16string_view BoundedWide(const char16_t* text, int precision) {
    if (text == nullptr) {
        text = u"(null)";
    }
    size_t length = 0;
    const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
    // The limit is tested before the unit is read, so a buffer without a terminator works when the
    // precision covers no more than its size.
    while (length < limit && text[length] != 0) {
        ++length;
    }
    // A view into the caller's text, not a copy; it is used up before the field returns.
    return {text, length};
}

std::u16string BoundedNarrow(const char* text, int precision) {
    if (text == nullptr) {
        text = "(null)";
    }
    size_t length = 0;
    // Precision counts bytes of the narrow text, before conversion, so the UTF-16 result may be
    // shorter than the precision.
    const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return Utf8ToUtf16(std::string_view(text, length));
}

void FormatString(WideOutput& out, const FieldSpec& spec, ArgReader& args, bool narrow) {
    if (narrow) {
        // The converted string is a temporary that lives until EmitPadded returns, so the view
        // taken from it stays valid.
        EmitPadded(out, spec, BoundedNarrow(va_arg(args.list, const char*), spec.precision));
    } else {
        EmitPadded(out, spec, BoundedWide(va_arg(args.list, const char16_t*), spec.precision));
    }
}

void FormatChar(WideOutput& out, const FieldSpec& spec, ArgReader& args, bool narrow) {
    const int value = va_arg(args.list, int);
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into
    // 0xFFxx.
    const char16_t unit = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                 : static_cast<char16_t>(value);
    // The explicit length of 1 means a zero character is still written as a unit.
    EmitPadded(out, spec, std::u16string_view(&unit, 1));
}

void FormatPointer(WideOutput& out, const FieldSpec& spec, ArgReader& args) {
    const auto value = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
    std::u16string digits = Digits(value, 16, true);
    // Pads to two digits a byte, such as 8 digits for a 4-byte pointer. Digits never returns more
    // than that, so the subtraction cannot wrap.
    digits.insert(0, sizeof(void*) * 2 - digits.size(), u'0');
    EmitPadded(out, spec, digits);
}

// Floating point is not used by the system's own formats; it is handed to the C
// library so that a stray %f still consumes its argument correctly.
void FormatFloat(WideOutput& out, const FieldSpec& spec, ArgReader& args, char16_t conversion) {
    const double value = va_arg(args.list, double);
    std::string format = "%";
    format += spec.left ? "-" : "";
    format += spec.plus ? "+" : "";
    format += spec.space ? " " : "";
    format += spec.alternate ? "#" : "";
    format += spec.zero ? "0" : "";
    // Width and precision travel as arguments, already capped, so the built format stays short.
    format += "*.*";
    format += static_cast<char>(conversion);
    char buffer[512];
    // 6 is the C default when no precision is given.
    const int precision = std::min(spec.precision < 0 ? 6 : spec.precision, 100);
    const int width = std::min(spec.width, 400);
    const int length =
        std::snprintf(buffer, sizeof buffer, format.c_str(), width, precision, value);
    // snprintf returns the length it wanted, which can exceed the buffer, so the view is cut to
    // the 511 characters stored. A negative result is an error and prints nothing.
    if (length > 0) {
        out.AppendAscii(std::string_view(buffer, std::min<size_t>(length, sizeof buffer - 1)));
    }
}

// Handles one conversion; false when the conversion letter is not known.
bool FormatField(WideOutput& out, const FieldSpec& spec, ArgReader& args, char16_t conversion) {
    switch (conversion) {
    case u'd':
    case u'i':
        FormatSigned(out, spec, args);
        return true;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
        FormatUnsigned(out, spec, args, conversion);
        return true;
    case u's':
        FormatString(out, spec, args, spec.length == Length::Short);
        return true;
    case u'S':
        // The reverse of %s: narrow unless l or w asks for wide.
        FormatString(out, spec, args, spec.length != Length::Long && spec.length != Length::Wide);
        return true;
    case u'c':
        FormatChar(out, spec, args, spec.length == Length::Short);
        return true;
    case u'C':
        FormatChar(out, spec, args, spec.length != Length::Long && spec.length != Length::Wide);
        return true;
    case u'p':
        FormatPointer(out, spec, args);
        return true;
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
        FormatFloat(out, spec, args, conversion);
        return true;
    default:
        // No value argument has been consumed at this point, though a * in the field already took
        // its own. %n ends up here.
        return false;
    }
}

std::u16string FormatToString(const char16_t* format, va_list list, size_t limit) {
    WideOutput out(limit);
    if (format == nullptr) {
        return out.Take();
    }
    ArgReader args;
    // Works on a copy, so the caller's list is not advanced and the caller still ends its own. The
    // va_end below pairs with this copy.
    va_copy(args.list, list);
    const char16_t* p = format;
    // Stops once the output is full; later conversions are then neither parsed nor given their
    // arguments.
    while (*p != 0 && !out.Full()) {
        if (*p != u'%') {
            // The text up to the next conversion goes in as one run.
            const char16_t* const run = p;
            while (*p != 0 && *p != u'%') {
                ++p;
            }
            out.Append(std::u16string_view(run, static_cast<size_t>(p - run)));
            continue;
        }
        // Remembers the percent sign so that an unknown conversion can be written back from there.
        const char16_t* const start = p++;
        if (*p == u'%') {
            out.Put(u'%');
            ++p;
            continue;
        }
        FieldSpec spec;
        ParseFlags(p, spec);
        ParseWidthAndPrecision(p, spec, args);
        ParseLength(p, spec);
        const char16_t conversion = *p;
        // A zero here means the format ended inside a conversion: "50%" prints as written, and p
        // stays on the terminator to end the loop. After an unknown letter p stays on it as well,
        // so the next pass copies it as plain text.
        if (conversion != 0 && FormatField(out, spec, args, conversion)) {
            ++p;
            continue;
        }
        // Not a conversion we know: the text stands as written.
        out.Append(std::u16string_view(start, static_cast<size_t>(p - start)));
    }
    va_end(args.list);
    return out.Take();
}

} // namespace

int FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = FormatWideV(buffer, capacity, format, args);
    va_end(args);
    return written;
}

int FormatWideV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    // Keeps one unit for the terminator: a capacity of 8 holds at most 7 units of text. The fixed
    // bound also keeps the returned count within int.
    const std::u16string text =
        FormatToString(format, args, std::min(capacity - 1, kMaxFormattedUnits));
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
}

std::u16string FormatWideString(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = FormatToString(format, args, kMaxFormattedUnits);
    va_end(args);
    return text;
}

std::u16string FormatWideStringV(const char16_t* format, va_list args, size_t limit) {
    return FormatToString(format, args, std::min(limit, kMaxFormattedUnits));
}

} // namespace platform
