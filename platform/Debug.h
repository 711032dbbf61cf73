// The debug output and the wide printf-style formatting the system uses.
//
// Formats follow the platform's wide printf: %s takes a wide (char16_t) string,
// %hs or %S a narrow one; %d %i %u %x %X %o %c %p %% with flags (-+ #0), width,
// precision and the length modifiers h, l, ll, I64.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// One line per call: the formatted text without its trailing line ends goes to
// the platform's debug output. Provided by the back end (those on a host
// computer share platform/sim/DebugLines.cpp, which formats the line with
// FormatWideStringV and hands it to their outputs).
void DebugPrintf(const char16_t* format, ...);

// The formatter itself, portable (platform/DebugFormat.cpp).
// Formats into a buffer of `capacity` units, always terminated when capacity > 0.
// Returns the number of units written (without the terminator), cut to fit.
int FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...);
int FormatWideV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args);
std::u16string FormatWideString(const char16_t* format, ...);
// At most `limit` units (and never more than the formatter's own bound).
std::u16string FormatWideStringV(const char16_t* format, va_list args, size_t limit);

} // namespace platform
