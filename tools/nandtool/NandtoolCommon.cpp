#include "tools/nandtool/NandtoolCommon.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/Text.h"
#include "platform/sim/NumberList.h"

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

platform::ErrorOr<std::set<uint32_t>> ParseBlockList(const std::string& text, uint32_t blocks) {
    platform::ErrorOr<std::set<uint32_t>> result =
        platform::sim::ParseNumberList(text, blocks, "block");
    if (result && result.Value().empty()) {
        // An option that is given names at least one block.
        return platform::Error("no block numbers in " + platform::QuotedForMessage(text));
    }
    return result;
}

std::string FormatBlockList(const std::set<uint32_t>& blocks) {
    return platform::sim::FormatNumberList(blocks);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace nandtool
