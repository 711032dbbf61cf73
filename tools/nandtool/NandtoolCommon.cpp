/*
 * Converts between command-line text and the numbers and block sets the commands work with. The
 * parsers accept a text whole or not at all: ParseNumber returns nothing on leftover characters or
 * overflow, and ParseBlockList builds on it for each end of each range. FormatBlockList writes a
 * set back in the notation ParseBlockList reads.
 */
#include "tools/nandtool/NandtoolCommon.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>

#include "platform/Text.h"

namespace nandtool {

std::optional<uint64_t> ParseNumber(const std::string& text) {
    std::string digits = text;
    uint64_t scale = 1;
    if (!digits.empty()) {
        const char last =
            static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        const bool hex =
            digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
        // "0x1B" ends in a hexadecimal digit, not a suffix.
        if (last == 'M' || (last == 'K' && !hex)) {
            scale = last == 'M' ? 0x100000 : 0x400;
            digits.pop_back();
        }
    }
    int base = 10;
    size_t from = 0;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        from = 2;
    }
    // Catches an empty text and a lone suffix such as "M", which is empty once the suffix is
    // removed.
    if (from >= digits.size()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const char* begin = digits.data() + from;
    const char* end = digits.data() + digits.size();
    // from_chars takes no 0x prefix, blanks or plus sign, and no minus for an unsigned value, so "
    // 5" and "-1" fail. Comparing with the maximum divided by scale finds an overflow before the
    // multiplication can wrap.
    const auto [ptr, ec] = std::from_chars(begin, end, value, base);
    if (ec != std::errc() || ptr != end || value > std::numeric_limits<uint64_t>::max() / scale) {
        return std::nullopt;
    }
    return value * scale;
}

std::optional<std::set<uint32_t>> ParseBlockList(const std::string& text, uint32_t blocks,
                                                 std::string& error) {
    std::set<uint32_t> result;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t dash = item.find('-');
        // Without a dash, substr(0, npos) is the whole item and both ends are equal. "300-302"
        // splits into 300 and 302; "302-300" and an empty item are refused.
        const std::optional<uint64_t> first = ParseNumber(item.substr(0, dash));
        const std::optional<uint64_t> last =
            dash == std::string::npos ? first : ParseNumber(item.substr(dash + 1));
        if (!first || !last || *first > *last) {
            error =
                platform::QuotedForMessage(item) + " is not a block number or a range like 300-302";
            return std::nullopt;
        }
        // Checking the upper end is enough, as first is not above it. It also bounds the loop
        // below and makes the narrowing cast lossless.
        if (*last >= blocks) {
            error = "block " + std::to_string(*last) + " is beyond the chip's " +
                    std::to_string(blocks) + " blocks";
            return std::nullopt;
        }
        for (uint64_t block = *first; block <= *last; ++block) {
            result.insert(static_cast<uint32_t>(block));
        }
    }
    if (result.empty()) {
        error = "no block numbers in " + platform::QuotedForMessage(text);
        return std::nullopt;
    }
    return result;
}

std::string FormatBlockList(const std::set<uint32_t>& blocks) {
    std::string text;
    for (auto it = blocks.begin(); it != blocks.end();) {
        const uint32_t first = *it;
        uint32_t last = first;
        // This condition also advances the outer loop. For {3, 300, 301, 302} it stops at once
        // after 3, then carries last to 302, giving "3,300-302".
        while (++it != blocks.end() && *it == last + 1) {
            ++last;
        }
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last != first) {
            text += "-" + std::to_string(last);
        }
    }
    return text;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace nandtool
