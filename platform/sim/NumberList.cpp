#include "platform/sim/NumberList.h"

#include <charconv>

#include "platform/Text.h"

namespace platform::sim {

namespace {

std::string_view TrimSpaces(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Decimal or 0x-hexadecimal, digits only: no sign, no spaces inside.
std::optional<uint64_t> ParseListNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

ErrorOr<std::set<uint32_t>> ParseNumberList(std::string_view text, uint32_t limit,
                                            std::string_view noun) {
    std::set<uint32_t> numbers;
    if (TrimSpaces(text).empty()) {
        return numbers;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            TrimSpaces(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const size_t dash = item.find('-');
        const std::optional<uint64_t> first = ParseListNumber(TrimSpaces(item.substr(0, dash)));
        const std::optional<uint64_t> last =
            dash == std::string_view::npos ? first
                                           : ParseListNumber(TrimSpaces(item.substr(dash + 1)));
        if (!first || !last || *first > *last) {
            return Error(QuotedForMessage(item) + " is not a " + std::string(noun) +
                         " number or a range like 300-302");
        }
        if (*last >= limit) {
            return Error(std::string(noun) + " " + std::to_string(*last) +
                         " is beyond the chip's " + std::to_string(limit) + " " +
                         std::string(noun) + "s");
        }
        for (uint64_t number = *first; number <= *last; ++number) {
            numbers.insert(static_cast<uint32_t>(number));
        }
        if (comma == std::string_view::npos) {
            return numbers;
        }
        start = comma + 1;
    }
}

std::string FormatNumberList(const std::set<uint32_t>& numbers) {
    std::string text;
    for (auto it = numbers.begin(); it != numbers.end();) {
        const uint32_t first = *it;
        uint32_t last = first;
        while (++it != numbers.end() && *it == last + 1) {
            ++last;
        }
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last != first) {
            text += "-" + std::to_string(last);
        }
    }
    return text;
}

} // namespace platform::sim
