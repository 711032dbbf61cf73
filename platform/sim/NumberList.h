// Numbers, and lists of block or page numbers, as people write them on a
// command line, in device.conf and in a touch script: "300", "0x1B",
// "3,17,300-302". One reader for all, so that a number or a list one of them
// takes is one the others take.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ErrorOr.h"

namespace platform::sim {

enum class NumberBase { Decimal, DecimalOrHex };

// A number in [minimum, maximum]: decimal digits, or with DecimalOrHex
// hexadecimal ones after "0x"; a '-' before a number of a signed type. No '+',
// no spaces, nothing after it.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, T minimum = std::numeric_limits<T>::min(),
                             T maximum = std::numeric_limits<T>::max(),
                             NumberBase base = NumberBase::Decimal) {
    int radix = 10;
    if (base == NumberBase::DecimalOrHex && text.size() > 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, radix);
    if (text.empty() || text.front() == '+' || error != std::errc() || stop != end ||
        value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

// Comma-separated items, each a number or a range FIRST-LAST (FIRST <= LAST),
// numbers decimal or 0x-hexadecimal, spaces around an item ignored, every
// number below `limit`. `noun` names one number in messages ("block", "page").
// Text that holds nothing but spaces is an empty list. An error ("'x' is not a
// block number or a range like 300-302", "block 1024 is beyond the chip's 1024
// blocks") on any malformed item.
ErrorOr<std::set<uint32_t>> ParseNumberList(std::string_view text, uint32_t limit,
                                            std::string_view noun);

// The numbers as ParseNumberList reads them, runs as ranges: "3,17,300-302".
std::string FormatNumberList(const std::set<uint32_t>& numbers);

} // namespace platform::sim
