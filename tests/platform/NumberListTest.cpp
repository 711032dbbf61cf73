// The one reader of numbers that options, device.conf and touch scripts take:
// digits only, the range checked, hexadecimal only where it is asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sim/NumberList.h"

namespace {

using platform::sim::NumberBase;
using platform::sim::ParseNumber;

TEST(ParseNumber, TakesDigitsWithinTheRangeAndNothingElse) {
    const struct {
        const char* name;
        const char* text;
        NumberBase base;
        std::optional<uint32_t> value; // in [1, 1000]
    } cases[] = {
        {"Decimal", "300", NumberBase::Decimal, 300},
        {"LeadingZeros", "0007", NumberBase::Decimal, 7},
        {"LowestOfTheRange", "1", NumberBase::Decimal, 1},
        {"HighestOfTheRange", "1000", NumberBase::Decimal, 1000},
        {"BelowTheRange", "0", NumberBase::Decimal, std::nullopt},
        {"AboveTheRange", "1001", NumberBase::Decimal, std::nullopt},
        {"BeyondTheType", "4294967296", NumberBase::Decimal, std::nullopt},
        {"Empty", "", NumberBase::Decimal, std::nullopt},
        {"Plus", "+5", NumberBase::Decimal, std::nullopt},
        {"MinusOfAnUnsignedType", "-5", NumberBase::Decimal, std::nullopt},
        {"SpaceBefore", " 5", NumberBase::Decimal, std::nullopt},
        {"SpaceAfter", "5 ", NumberBase::Decimal, std::nullopt},
        {"LetterAfter", "5x", NumberBase::Decimal, std::nullopt},
        {"HexWhereOnlyDecimalIsTaken", "0x1B", NumberBase::Decimal, std::nullopt},
        {"Hex", "0x1B", NumberBase::DecimalOrHex, 0x1B},
        {"HexUpperCase", "0X3E8", NumberBase::DecimalOrHex, 1000},
        {"HexWithoutDigits", "0x", NumberBase::DecimalOrHex, std::nullopt},
        {"DecimalWhereHexIsTaken", "27", NumberBase::DecimalOrHex, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseNumber<uint32_t>(c.text, 1, 1000, c.base), c.value);
    }
}

TEST(ParseNumber, TakesAMinusForASignedType) {
    EXPECT_EQ(ParseNumber<int64_t>("-15"), -15);
    EXPECT_EQ(ParseNumber<int32_t>("-1", 0, 10), std::nullopt);
    EXPECT_EQ(ParseNumber<int64_t>("-"), std::nullopt);
}

} // namespace
