#include "tools/nandtool/NandtoolCommon.h"

#include <cctype>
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
    const std::optional<uint64_t> value = platform::sim::ParseNumber<uint64_t>(
        digits, 0, std::numeric_limits<uint64_t>::max() / scale,
        platform::sim::NumberBase::DecimalOrHex);
    if (!value) {
        return std::nullopt;
    }
    return *value * scale;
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

} // namespace nandtool
