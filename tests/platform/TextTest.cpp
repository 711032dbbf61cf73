// UTF-8 / UTF-16 conversion, with broken input.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "tests/support/TestNames.h"

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

struct DecodeCase {
    const char* name;
    // A std::string and not a char pointer, so that a row can carry a zero byte.
    std::string utf8;
    std::u16string expected;
};

// The start of a sequence that was valid so far becomes one U+FFFD: in EC 97 at the end, 97 may
// follow EC, so the two bytes give one. In E0 80 AF, 80 may not follow E0, so each of the three
// bytes gives its own. The byte that breaks a sequence is read afresh: E2 82 C3 A9 gives U+FFFD
// and then U+00E9. EmbeddedNul passes its length because a plain literal would end at the zero.
const DecodeCase kDecodeCases[] = {
    {"Ascii", "abc", u"abc"},
    {"TwoByte", "\xC3\xA9", u"\u00E9"},
    {"ThreeByteKorean", "\xEC\x97\x85", u"\uC5C5"},
    {"FourByteIsSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"LoneContinuation", "a\x80z", u"a\uFFFDz"},
    {"TwoContinuations", "\x80\xBF", u"\uFFFD\uFFFD"},
    {"InvalidLeadC0", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"InvalidLeadF5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"ByteFF", "\xFF", u"\uFFFD"},
    {"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"TruncatedThreeByteAtEnd", "a\xEC\x97", u"a\uFFFD"},
    {"TruncatedFourByteAtEnd", "\xF0\x9F\x98", u"\uFFFD"},
    {"TruncatedThenAscii", "\xEC\x97z", u"\uFFFDz"},
    {"TruncatedThenValid", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
    {"LeadAlone", "\xC3", u"\uFFFD"},
    {"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"Empty", "", u""},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReplacesEachBrokenSequence) {
    EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, testing::ValuesIn(kDecodeCases), qxtest::CaseName());

TEST(EncodeTest, RoundTripsValidText) {
    // ASCII, Korean and a character above U+FFFF, so one-, three- and four-byte forms go through
    // both directions.
    const std::u16string text = u"NAND Flash \uC5C5\uADF8\uB808\uC774\uB4DC \U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(EncodeTest, LoneSurrogatesBecomeReplacement) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
    // The expected literal is split because a hex escape takes in all hex digits that follow it,
    // and "a" is one.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xDC00}, u'a'}), "\xEF\xBF\xBD"
                                                                   "a");
    // The first D83D is alone, but the second must still pair with DE00: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, which is F0 9F 98 80.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}}),
              "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(WideLengthTest, NullIsEmpty) {
    EXPECT_EQ(platform::WideLength(nullptr), 0u);
    EXPECT_TRUE(platform::WideView(nullptr).empty());
    EXPECT_EQ(platform::WideView(u"DSK1:"), u"DSK1:");
}

} // namespace

namespace {

TEST(HexNumberTest, ShowsEveryDigitAndPadsToTheMinimum) {
    const struct {
        uint32_t value;
        int minimumDigits;
        const char* shown;
    } cases[] = {
        {0, 1, "0x0"},
        {0x0A, 2, "0x0A"},
        {0x1F2, 2, "0x1F2"},
        {0x80001000, 1, "0x80001000"},
        {0xFFFFFFFF, 1, "0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::HexNumber(c.value, c.minimumDigits), c.shown);
    }
}

TEST(QuotedForMessageTest, BoundsAndCleansOutsideText) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "--fast", "'--fast'"},
        {"korean kept whole", "산돌고딕M.ttf", "'산돌고딕M.ttf'"},
        {"control characters", "a\nb\x01", "'a?b?'"},
        {"bytes that are no UTF-8", "\xff\xfe=1", "'?\?=1'"},
        {"a cut sequence", "ab\xEC\x82", "'ab?\?'"},
        {"long", std::string(61, 'x'), "'" + std::string(60, 'x') + "...'"},
        {"exactly sixty", std::string(60, 'x'), "'" + std::string(60, 'x') + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::QuotedForMessage(c.text), c.shown);
    }
    std::string korean;
    // Each of these characters takes three bytes, so 70 make 210 bytes and the expected 60 make
    // 180: the limit counts characters, not bytes.
    for (int i = 0; i < 70; ++i) {
        korean += "한";
    }
    std::string expected = "'";
    for (int i = 0; i < 60; ++i) {
        expected += "한";
    }
    EXPECT_EQ(platform::QuotedForMessage(korean), expected + "...'"); // cut between characters
}

// Both encodings escape the same characters: C0, DEL and C1 controls; what is
// not a control stays, also bytes that are no UTF-8.
TEST(EscapeControlCharactersTest, EscapesControlsInBothEncodings) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "FLASH DATA/NK.NB0", "FLASH DATA/NK.NB0"},
        {"line ends and escape", "a\r\nb\x1B[2J", "a\\x0D\\x0Ab\\x1B[2J"},
        {"nul and del", std::string("x\0y\x7F", 4), "x\\x00y\\x7F"},
        {"c1 control", "a\xC2\x85z", "a\\x85z"},
        {"next to c1 stays", "\xC2\xA0\xC2\x9F", "\xC2\xA0\\x9F"},
        {"korean", "산돌고딕M.ttf", "산돌고딕M.ttf"},
        {"backslash stays", "FLASH DATA\\NK.NB0", "FLASH DATA\\NK.NB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::EscapeControlCharacters(c.text), c.shown);
        EXPECT_EQ(platform::EscapeControlCharacters(platform::Utf8ToUtf16(c.text)),
                  platform::Utf8ToUtf16(c.shown));
    }
    EXPECT_EQ(platform::EscapeControlCharacters(std::string_view("\xC2")), "\xC2");
    EXPECT_EQ(platform::EscapeControlCharacters(std::string_view("\xFF\x01")), "\xFF\\x01");
}

TEST(EqualsIgnoringAsciiCaseTest, OnlyAsciiLettersIgnoreCase) {
    struct Row {
        const char* name;
        std::u16string_view a, b;
        bool equal;
    };
    // '[' (0x5B) and '{' (0x7B) differ only by 0x20, just as 'A' and 'a' do, and so do U+00C4 and
    // U+00E4. A comparison that ignored that bit without checking for an ASCII letter would fail
    // these rows.
    const Row rows[] = {
        {"AsciiLetters", u"NAND Flash", u"nand FLASH", true},
        {"Same", u"DSK1:", u"DSK1:", true},
        {"OtherLength", u"DSK1", u"DSK1:", false},
        {"NonAsciiKeepsCase", u"\u00C4", u"\u00E4", false},
        {"NotALetter", u"[", u"{", false},
        {"Empty", u"", u"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::EqualsIgnoringAsciiCase(row.a, row.b), row.equal);
        // The same rows again as UTF-8, where U+00C4 and U+00E4 become C3 84 and C3 A4 and must
        // still differ.
        EXPECT_EQ(platform::EqualsIgnoringAsciiCase(platform::Utf16ToUtf8(row.a),
                                                    platform::Utf16ToUtf8(row.b)),
                  row.equal);
    }
}

} // namespace
