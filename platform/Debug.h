// The debug output and the wide printf-style formatting the system uses.
//
// Formats follow the platform's wide printf: %s takes a wide (char16_t) string,
// %hs or %S a narrow one; %d %i %u %x %X %o %c %p %% with flags (-+ #0), width,
// precision and the length modifiers h, l, ll, I64.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// One line per call: the formatted text without its trailing line ends goes to
// the debug sinks (standard error as UTF-8, the log file if any, test captures).
void DebugPrintf(const char16_t* format, ...);
void DebugPrintV(const char16_t* format, va_list args);

// Formats into a buffer of `capacity` units, always terminated when capacity > 0.
// Returns the number of units written (without the terminator), cut to fit.
int FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...);
int FormatWideV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args);
std::u16string FormatWideString(const char16_t* format, ...);

// Sinks receive every debug line (UTF-16, line ends removed).
using DebugSink = std::function<void(std::u16string_view line)>;
int AddDebugSink(DebugSink sink); // returns an id for RemoveDebugSink
void RemoveDebugSink(int id);
void SetDebugToStderr(bool enabled); // on by default

} // namespace platform
