// The text resource reader, the message text table and the safe formatting of
// replaced texts.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "platform/sim/FileFaults.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "ui/CCeTextResource.h"
#include "ui/MessageTexts.h"

namespace {

// Must name the same file on the test device as kTextResourcePath. The tests write through this
// path, while the code under test opens the other one.
constexpr char kTextFile[] = "NAND Flash/QX40/textres_kor.txt";

std::string Utf8(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}

// ---------------------------------------------------------------------------
// LoadMessageTexts over files of every shape: each case names the entries that
// differ from the built-in texts.

struct LoadCase {
    const char* name;
    // An unset optional writes no file, while an empty string writes a file of zero bytes. NoFile
    // and EmptyFile test the two separately.
    std::optional<std::string> file; // no file when empty
    // Only the entries listed here are expected to change. All others are compared with their
    // built-in text, so a case also fails when a line leaks into the wrong entry.
    std::vector<std::pair<MessageText, std::u16string>> replaced;
};

class LoadMessageTextsTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadMessageTextsTest, FillsEveryEntry) {
    const LoadCase& c = GetParam();
    qxtest::TestDevice device;
    // The file has to exist before LoadMessageTexts runs.
    if (c.file) {
        device.WriteFile(kTextFile, *c.file);
    }
    MessageTextTable table;
    LoadMessageTexts(table);
    for (int32_t index = 0; index < MESSAGE_TEXT_COUNT; ++index) {
        const auto entry = static_cast<MessageText>(index);
        SCOPED_TRACE(MessageTextInfo(entry).key);
        std::u16string expected = MessageTextInfo(entry).builtIn;
        for (const auto& [replacedIndex, text] : c.replaced) {
            if (replacedIndex == entry) {
                expected = text;
            }
        }
        // Stops the test here, because the following lines read through the pointer.
        ASSERT_NE(table[entry], nullptr);
        EXPECT_EQ(Utf8(table[entry].get()), Utf8(expected));
        // The whole buffer past the text is zero.
        for (size_t unit = expected.size(); unit < MESSAGE_TEXT_CHARS; ++unit) {
            // The loop starts at the terminator, so this also proves that the text ends where
            // expected and that nothing of a longer text remains behind it.
            ASSERT_EQ(table[entry][unit], u'\0') << "unit " << unit;
        }
    }
}

// A string literal with its zero bytes.
template <size_t N> std::string Bytes(const char (&literal)[N]) {
    // N counts the terminator the compiler adds, hence N - 1. The length is passed explicitly
    // because a string built from a plain pointer would stop at the first zero byte.
    return std::string(literal, N - 1);
}

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}
std::u16string Repeat16(char16_t c, size_t count) {
    return std::u16string(count, c);
}

// A value runs from the first quote of its line to the last one, so inner quotes stay and a line
// with a single quote has no value. The search for a key ends at the next section header. A buffer
// holds 63 units and a terminator: 100 letters are cut to 63. With 62 letters a surrogate pair
// would need 64 units and is dropped whole, while with 61 it fits exactly.
const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, {}},
    {"EmptyFile", "", {}},
    {"LoneNotice", "[MESSAGEBOX]\nNotice = \"공지\"\n", {{MessageText::Notice, u"공지"}}},
    {"EmptyQuotesKeepBuiltIn", "[MESSAGEBOX]\nError = \"\"\n", {}},
    {"BackslashNBecomesLineFeed",
     "[UPGRADER]\nUpgradeFail = \"first\\nsecond\"\n",
     {{MessageText::UpgradeFail, u"first\nsecond"}}},
    {"KeyUnderNextSectionIsNotFound",
     "[MESSAGEBOX]\nNotice = \"N\"\n[UPGRADER]\nError = \"E\"\n",
     {{MessageText::Notice, u"N"}}},
    {"SpacesAndTabsBeforeEquals",
     "[MESSAGEBOX]\nNotice \t = \"N\"\nError\t=\"E\"\n",
     {{MessageText::Notice, u"N"}, {MessageText::Error, u"E"}}},
    {"NameFollowedByLetterDoesNotMatch", "[MESSAGEBOX]\nNoticeX = \"N\"\n", {}},
    {"PrefixDoesNotMatchLongerKey",
     "[UPGRADER]\nDeviceInitFail = \"fail\"\n",
     {{MessageText::DeviceInitFail, u"fail"}}},
    {"PrefixAndLongerKeyBothPresent",
     "[UPGRADER]\nDeviceInitFail = \"fail\"\nDeviceInit = \"wait %d\"\n",
     {{MessageText::DeviceInitFail, u"fail"}, {MessageText::DeviceInit, u"wait %d"}}},
    {"ByteOrderMarkBeforeHeader",
     "\xEF\xBB\xBF[MESSAGEBOX]\r\nNotice = \"N\"\r\n",
     {{MessageText::Notice, u"N"}}},
    {"NoFinalLineBreak", "[MESSAGEBOX]\nError = \"E\"", {{MessageText::Error, u"E"}}},
    {"CarriageReturnsOnly",
     "[MESSAGEBOX]\rNotice=\"N\"\rError=\"E\"",
     {{MessageText::Notice, u"N"}, {MessageText::Error, u"E"}}},
    {"HeaderAndKeyInsideALine", "junk [MESSAGEBOX] Notice=\"N\"", {{MessageText::Notice, u"N"}}},
    {"QuotesInsideValue",
     "[MESSAGEBOX]\nNotice = \"say \"hi\"\"\n",
     {{MessageText::Notice, u"say \"hi\""}}},
    {"TextBeforeFirstQuoteIsIgnored",
     "[MESSAGEBOX]\nNotice = whatever \"N\" trailing\n",
     {{MessageText::Notice, u"N"}}},
    {"OneQuoteStaysWithinItsLine",
     "[MESSAGEBOX]\nNotice = \"open\nError = \"E\"\n",
     {{MessageText::Error, u"E"}}},
    {"NoQuotes", "[MESSAGEBOX]\nNotice = plain\n", {}},
    {"SectionNamesAreCaseSensitive", "[messagebox]\nNotice = \"N\"\n", {}},
    {"KeyNamesAreCaseSensitive", "[MESSAGEBOX]\nnotice = \"N\"\n", {}},
    {"BothSections",
     "[MESSAGEBOX]\nNotice=\"N\"\nError=\"E\"\n[UPGRADER]\nProgress=\"%d of %d\"\n"
     "UpgradeFailRetry=\"again?\"\n",
     {{MessageText::Notice, u"N"},
      {MessageText::Error, u"E"},
      {MessageText::Progress, u"%d of %d"},
      {MessageText::UpgradeFailRetry, u"again?"}}},
    {"InvalidUtf8BecomesReplacementCharacter",
     "[MESSAGEBOX]\nNotice = \"a\xFF\"\n",
     {{MessageText::Notice, u"a\uFFFD"}}},
    {"ZeroByteEndsValue",
     Bytes("[MESSAGEBOX]\nNotice = \"ab\0cd\"\n"),
     {{MessageText::Notice, u"ab"}}},
    {"OverlongValueIsCut",
     "[MESSAGEBOX]\nNotice = \"" + Repeat('A', 100) + "\"\n",
     {{MessageText::Notice, Repeat16(u'A', 63)}}},
    {"SurrogatePairAtCutIsDropped",
     "[MESSAGEBOX]\nNotice = \"" + Repeat('A', 62) + "\xF0\x9F\x98\x80\"\n",
     {{MessageText::Notice, Repeat16(u'A', 62)}}},
    {"SurrogatePairThatFitsIsKept",
     "[MESSAGEBOX]\nNotice = \"" + Repeat('A', 61) + "\xF0\x9F\x98\x80\"\n",
     {{MessageText::Notice, Repeat16(u'A', 61) + u"\U0001F600"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, LoadMessageTextsTest, ::testing::ValuesIn(kLoadCases),
                         qxtest::CaseName());

// A read of the file that fails (an I/O error, not its end) gives no file at
// all: the value a read stopped in the middle of would be shown cut (it stands
// between the line's first and last quote, and this one has quotes inside).
TEST(MessageTextsTest, AFileWhoseReadFailsGivesTheBuiltInTexts) {
    std::string value;
    for (int i = 0; i < 15; ++i) {
        value += "ab\"";
    }
    qxtest::TestDevice device;
    device.WriteFile(kTextFile, "[MESSAGEBOX]\nNotice = \"" + value + "\"\n");
    platform::sim::FileFaults faults;
    faults.errorAtRead = 1;
    platform::sim::SetFileFaults(faults);
    MessageTextTable table;
    LoadMessageTexts(table);
    platform::sim::SetFileFaults({});
    ASSERT_NE(table[MessageText::Notice], nullptr);
    EXPECT_EQ(Utf8(table[MessageText::Notice].get()),
              Utf8(MessageTextInfo(MessageText::Notice).builtIn));

    LoadMessageTexts(table);
    EXPECT_EQ(Utf8(table[MessageText::Notice].get()), value);
}

// (That every built-in text fits its buffer is checked where the texts are.)
TEST(MessageTextsTest, AnIndexPastTheTableHasNoText) {
    const MessageTextEntry& past = MessageTextInfo(static_cast<MessageText>(MESSAGE_TEXT_COUNT));
    EXPECT_STREQ(past.key, "");
    EXPECT_EQ(std::u16string_view(past.builtIn), u"");
}

TEST(MessageTextsTest, ReloadReplacesEarlierBuffers) {
    qxtest::TestDevice device;
    device.WriteFile(kTextFile, "[MESSAGEBOX]\nNotice = \"first\"\n");
    MessageTextTable table;
    LoadMessageTexts(table);
    device.WriteFile(kTextFile, "[MESSAGEBOX]\nNotice = \"second\"\n");
    // The same table is loaded a second time, so the text must come from the file as it is now and
    // not from the buffer filled earlier.
    LoadMessageTexts(table);
    EXPECT_EQ(Utf8(table[MessageText::Notice].get()), "second");
}

// ---------------------------------------------------------------------------
// The reader on its own.

class TextResourceTest : public ::testing::Test {
protected:
    // Looks a key up in the opened file and copies the result to `value`. GetString gives 0 for a
    // key that was found, even with an empty value, and -1 otherwise.
    int32_t Lookup(const char* section, const char* key, std::u16string& value) {
        std::array<char16_t, MESSAGE_TEXT_CHARS> out;
        // The marks make sure that the terminator comes from GetString. A failed lookup gives an
        // empty value only if it wrote a zero into the first unit.
        out.fill(u'#');
        const int32_t result = reader.GetString(section, key, out.data(), out.size());
        value = out.data();
        return result;
    }
    // Writes the file and opens it in one step. Open gives 1 when the file was loaded and 0 when
    // it was not.
    bool OpenFile(const std::string& content) {
        device.WriteFile(kTextFile, content);
        return reader.Open(kTextResourcePath) == 1;
    }

    // Declared before the reader, so the device is set up first and is still there when the reader
    // is destroyed.
    qxtest::TestDevice device;
    CCeTextResource reader;
};

// A lookup must leave the loaded text as it was. If the first one turned the backslash and n into
// a line feed in place, or cut the text at the end of the value, the second could differ.
TEST_F(TextResourceTest, TwoLookupsInARowGiveTheSameValue) {
    ASSERT_TRUE(OpenFile("[UPGRADER]\nUpgradeFail = \"a\\nb\"\n"));
    std::u16string first;
    std::u16string second;
    EXPECT_EQ(Lookup("UPGRADER", "UpgradeFail", first), 0);
    EXPECT_EQ(Lookup("UPGRADER", "UpgradeFail", second), 0);
    EXPECT_EQ(first, u"a\nb");
    EXPECT_EQ(second, first);
}

TEST_F(TextResourceTest, ResultsOfLookups) {
    ASSERT_TRUE(OpenFile("[MESSAGEBOX]\nNotice = \"N\"\nError = \"\"\n"));
    struct Row {
        const char* section;
        const char* key;
        int32_t result;
        std::u16string value;
    };
    // An empty value and a missing key both leave an empty string, and only the result tells them
    // apart. Notice stands under MESSAGEBOX, so asking for it under UPGRADER fails, and an empty
    // key matches nothing.
    const Row rows[] = {
        {"MESSAGEBOX", "Notice", 0, u"N"},  {"MESSAGEBOX", "Error", 0, u""},
        {"MESSAGEBOX", "Missing", -1, u""}, {"UPGRADER", "Notice", -1, u""},
        {"MESSAGEBOX", "", -1, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        std::u16string value;
        EXPECT_EQ(Lookup(row.section, row.key, value), row.result);
        EXPECT_EQ(value, row.value);
    }
}

TEST_F(TextResourceTest, NotLoadedAfterMissingFileOrClose) {
    std::u16string value;
    // Nothing has been written to the device yet, so there is no file to open.
    EXPECT_EQ(reader.Open(kTextResourcePath), 0);
    EXPECT_EQ(Lookup("MESSAGEBOX", "Notice", value), -1);
    EXPECT_EQ(value, u"");

    ASSERT_TRUE(OpenFile("[MESSAGEBOX]\nNotice = \"N\"\n"));
    reader.Close();
    EXPECT_EQ(Lookup("MESSAGEBOX", "Notice", value), -1);
    EXPECT_EQ(value, u"");
}

TEST_F(TextResourceTest, FailedOpenForgetsTheEarlierFile) {
    ASSERT_TRUE(OpenFile("[MESSAGEBOX]\nNotice = \"N\"\n"));
    // The failed Open must drop the text loaded before. Otherwise the lookup below would still
    // find Notice in the old file.
    EXPECT_EQ(reader.Open(u"\\Nand Flash\\QX40\\missing.txt"), 0);
    std::u16string value;
    EXPECT_EQ(Lookup("MESSAGEBOX", "Notice", value), -1);
}

TEST_F(TextResourceTest, FileOverOneMebibyteIsRefused) {
    std::string big = "[MESSAGEBOX]\nNotice = \"N\"\n";
    // One byte over the limit. The padding is spaces at the end, so the header and the key stay
    // intact and only the size can be the reason for the refusal.
    big.resize(CCeTextResource::kMaxFileBytes + 1, ' ');
    EXPECT_FALSE(OpenFile(big));
    std::u16string value;
    EXPECT_EQ(Lookup("MESSAGEBOX", "Notice", value), -1);

    // Drops the last space, which leaves exactly the limit. A file of that size is still accepted.
    big.resize(CCeTextResource::kMaxFileBytes);
    EXPECT_TRUE(OpenFile(big));
    EXPECT_EQ(Lookup("MESSAGEBOX", "Notice", value), 0);
    EXPECT_EQ(value, u"N");
}

TEST_F(TextResourceTest, NeverWritesPastTheCapacity) {
    ASSERT_TRUE(OpenFile("[MESSAGEBOX]\nNotice = \"" + Repeat('x', 5000) + "\"\n"));
    struct Row {
        size_t capacity;
        size_t expectedLength;
    };
    // The capacity counts the terminator: 64 leaves room for 63 of the 5000 letters, 2 for one,
    // and 1 for the terminator alone.
    for (const Row row : {Row{64, 63}, Row{1, 0}, Row{2, 1}}) {
        SCOPED_TRACE(row.capacity);
        // Larger than the largest capacity in the rows, so at least 16 marked units lie behind the
        // permitted part and show any write past it.
        std::array<char16_t, 80> out;
        out.fill(u'#');
        EXPECT_EQ(reader.GetString("MESSAGEBOX", "Notice", out.data(), row.capacity), 0);
        EXPECT_EQ(std::u16string_view(out.data()).size(), row.expectedLength);
        for (size_t i = row.capacity; i < out.size(); ++i) {
            ASSERT_EQ(out[i], u'#') << "unit " << i;
        }
    }
    char16_t untouched = u'#';
    // With a capacity of 0 there is no room even for a terminator, so the lookup fails and writes
    // nothing.
    EXPECT_EQ(reader.GetString("MESSAGEBOX", "Notice", &untouched, 0), -1);
    EXPECT_EQ(untouched, u'#');
}

TEST_F(TextResourceTest, HostileBytesDoNotDisturbTheScan) {
    // A header or key cut off by the end of the file, and stray control bytes.
    const std::string files[] = {
        "[MESSAGEBOX",
        "[MESSAGEBOX]\nNoti",
        "[MESSAGEBOX]\nNotice",
        "[MESSAGEBOX]\nNotice=\"",
        Bytes("\0\0[MESSAGEBOX]\0\nNotice\0=\"x\""),
        "\"\"\"\"[MESSAGEBOX]\"\"\"",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // Open succeeds for each of these, since it does not judge the content. Malformed text
        // only shows in the lookup.
        ASSERT_TRUE(OpenFile(file));
        std::u16string value;
        // The result is left unchecked. What counts is that the scan stops within the text and
        // gives an empty, terminated value.
        Lookup("MESSAGEBOX", "Notice", value);
        EXPECT_EQ(value, u"");
    }
}

// ---------------------------------------------------------------------------
// Formatting of texts that may come from the file.

struct FormatCase {
    const char* name;
    MessageText index;
    std::u16string text;
    std::vector<int32_t> values;
    std::u16string expected;
};

class FormatMessageTextTest : public ::testing::TestWithParam<FormatCase> {};

// The length of a braced list is fixed when the code is compiled, so each number of values needs
// its own call. The default branch reads two values: a case may not have more than that, as a
// third would be dropped without notice.
int32_t FormatWith(char16_t* out, size_t capacity, const char16_t* text, MessageText index,
                   const std::vector<int32_t>& values) {
    // The values are passed as the callers do: a braced list of the right length.
    switch (values.size()) {
    case 0:
        return FormatMessageText(out, capacity, text, index, {});
    case 1:
        return FormatMessageText(out, capacity, text, index, {values[0]});
    default:
        return FormatMessageText(out, capacity, text, index, {values[0], values[1]});
    }
}

TEST_P(FormatMessageTextTest, Formats) {
    const FormatCase& c = GetParam();
    std::array<char16_t, 100> out;
    out.fill(u'#');
    const int32_t length = FormatWith(out.data(), out.size(), c.text.c_str(), c.index, c.values);
    EXPECT_EQ(Utf8(out.data()), Utf8(c.expected));
    // The length is in UTF-16 units and leaves out the terminator.
    EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
}

// The message index, not the text, decides how many %d are replaced: two for Progress, one for
// DeviceInit and SDCardChecking, none for Error or an unknown index. Thus "%s %n %x %d%d" with 7
// becomes "%s %n %x 7%d". A double percent is passed over as a pair, so the d in "%%d" is not
// taken for a placeholder. A %d without a value stays as it is, and values left over are ignored.
// The built-in texts are fetched while this array is initialised, before main runs, so
// MessageTextInfo must already work then.
const FormatCase kFormatCases[] = {
    {"ProgressBuiltIn",
     MessageText::Progress,
     MessageTextInfo(MessageText::Progress).builtIn,
     {3, 5},
     u"3/5 진행 중 입니다."},
    {"DeviceInitBuiltIn",
     MessageText::DeviceInit,
     MessageTextInfo(MessageText::DeviceInit).builtIn,
     {12},
     u"장치 초기화 중 입니다.\n\n12초 경과 되었습니다."},
    {"SDCardCheckingBuiltIn",
     MessageText::SDCardChecking,
     MessageTextInfo(MessageText::SDCardChecking).builtIn,
     {0},
     u"SD카드를 삽입해 주십시오.\n\n0초 경과 되었습니다."},
    {"HostileReplacement", MessageText::DeviceInit, u"%s %n %x %d%d", {7}, u"%s %n %x 7%d"},
    {"PercentPercentShownAsItStands",
     MessageText::DeviceInit,
     u"100%% %%d %d",
     {7},
     u"100%% %%d 7"},
    {"WidthAndLengthModifiersAreNotPlaceholders",
     MessageText::Progress,
     u"%5d %ld %d",
     {1, 2},
     u"%5d %ld 1"},
    {"TextWithoutPlaceholdersTakesNone", MessageText::Error, u"%d", {1}, u"%d"},
    {"FewerValuesThanPlaceholders", MessageText::Progress, u"%d/%d", {1}, u"1/%d"},
    {"NegativeAndLargeValues", MessageText::Progress, u"%d %d", {-5, 2147483647}, u"-5 2147483647"},
    {"ReplacementWithoutPlaceholder", MessageText::DeviceInit, u"wait", {7}, u"wait"},
    {"LonePercentAtEnd", MessageText::DeviceInit, u"50%", {7}, u"50%"},
    {"IndexOutOfRangeTakesNone", static_cast<MessageText>(42), u"%d", {1}, u"%d"},
};

INSTANTIATE_TEST_SUITE_P(Texts, FormatMessageTextTest, ::testing::ValuesIn(kFormatCases),
                         qxtest::CaseName());

TEST(FormatMessageTextBoundsTest, CutsToTheCapacity) {
    struct Row {
        const char* name;
        std::u16string text;
        size_t capacity;
        std::u16string expected;
    };
    // Capacity 5 leaves four units for text. After "ab" the five digits of 12345 do not fit, and
    // the number is left out whole because a cut number would show a wrong value. After "abc" only
    // one unit is free, so the surrogate pair is dropped as well.
    const Row rows[] = {
        {"PlainText", u"abcdefghij", 8, u"abcdefg"},
        {"NumberThatDoesNotFitIsLeftOut", u"ab%d", 5, u"ab"},
        {"SurrogatePairIsNotSplit", u"abc\U0001F600", 5, u"abc"},
        {"CapacityOne", u"abc", 1, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<char16_t, 32> out;
        out.fill(u'#');
        // DeviceInit is used because it takes one value, which the row with %d needs.
        const int32_t length = FormatMessageText(out.data(), row.capacity, row.text.c_str(),
                                                 MessageText::DeviceInit, {12345});
        EXPECT_EQ(std::u16string(out.data()), row.expected);
        EXPECT_EQ(length, static_cast<int32_t>(row.expected.size()));
        for (size_t i = row.capacity; i < out.size(); ++i) {
            ASSERT_EQ(out[i], u'#') << "unit " << i;
        }
    }
    char16_t untouched = u'#';
    // With no capacity the length is 0 and nothing is written. GetString differs here, as it
    // returns -1 in that case.
    EXPECT_EQ(FormatMessageText(&untouched, 0, u"abc", MessageText::DeviceInit, {1}), 0);
    EXPECT_EQ(untouched, u'#');
    std::array<char16_t, 4> out{};
    // A null text is treated like an empty one and gives length 0.
    EXPECT_EQ(FormatMessageText(out.data(), out.size(), nullptr, MessageText::DeviceInit, {1}), 0);
    EXPECT_EQ(out[0], u'\0');
}

} // namespace
