// The wide printf formatter and the debug output's line handling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Debug.h"
#include "platform/sim/DebugLines.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using platform::FormatWideString;

struct FormatCase {
    const char* name;
    // A closure, because each row passes its own number and types of arguments to a variadic
    // function, which a plain table field could not hold.
    std::function<std::u16string()> format;
    std::u16string expected;
};

const char16_t kKorean[] = u"\uC5C5\uADF8\uB808\uC774\uB4DC"; // "업그레이드"

// Rows where the result is less obvious: a sign counts towards the width, so -42 in "%05d" gives
// "-0042"; a negative star width means left-justified; "%.0d" of zero prints no digit. "%s" takes
// a wide string here and "%hs" or "%S" a narrow UTF-8 one, whose three bytes EC 97 85 become one
// unit. "%hd" keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464, and "%ld" reads 32 bits. An
// unknown conversion is copied as it stands and uses up no argument: in "%y %d" the 3 still goes
// to "%d".
const FormatCase kFormatCases[] = {
    {"Decimal", [] { return FormatWideString(u"%d", 42); }, u"42"},
    {"NegativeDecimal", [] { return FormatWideString(u"%i", -7); }, u"-7"},
    {"Width", [] { return FormatWideString(u"[%5d]", 42); }, u"[   42]"},
    {"LeftJustified", [] { return FormatWideString(u"%-5d|", 42); }, u"42   |"},
    {"ZeroPadded", [] { return FormatWideString(u"%05d", 42); }, u"00042"},
    {"ZeroPaddedNegative", [] { return FormatWideString(u"%05d", -42); }, u"-0042"},
    {"PlusSign", [] { return FormatWideString(u"%+d", 5); }, u"+5"},
    {"SpaceSign", [] { return FormatWideString(u"% d", 5); }, u" 5"},
    {"Hex", [] { return FormatWideString(u"%x", 0xbeefu); }, u"beef"},
    {"HexUpper", [] { return FormatWideString(u"%X", 0xbeefu); }, u"BEEF"},
    {"HexAlternateZero", [] { return FormatWideString(u"%#x", 0u); }, u"0"},
    {"HexAlternate255", [] { return FormatWideString(u"%#x", 255u); }, u"0xff"},
    {"HexPaddedAddress", [] { return FormatWideString(u"0x%08X", 0x9C000000u); }, u"0x9C000000"},
    {"Octal", [] { return FormatWideString(u"%o %#o", 8u, 8u); }, u"10 010"},
    {"UnsignedOfMinusOne", [] { return FormatWideString(u"%u", -1); }, u"4294967295"},
    {"IntMin", [] { return FormatWideString(u"%d", INT32_MIN); }, u"-2147483648"},
    {"Precision", [] { return FormatWideString(u"%.3d", 7); }, u"007"},
    {"PrecisionZeroOfZero", [] { return FormatWideString(u"[%.0d]", 0); }, u"[]"},
    {"StarWidthAndPrecision", [] { return FormatWideString(u"[%*.*d]", 6, 3, 7); }, u"[   007]"},
    {"NegativeStarWidth", [] { return FormatWideString(u"[%*d]", -4, 7); }, u"[7   ]"},
    {"WideString", [] { return FormatWideString(u"%s!", u"wide"); }, u"wide!"},
    {"WideKorean", [] { return FormatWideString(u"%s", kKorean); }, kKorean},
    {"NarrowStringH", [] { return FormatWideString(u"%hs", "narrow"); }, u"narrow"},
    {"NarrowStringS", [] { return FormatWideString(u"%S", "narrow"); }, u"narrow"},
    {"NarrowUtf8", [] { return FormatWideString(u"%hs", "\xEC\x97\x85"); }, u"\uC5C5"},
    {"LongWideString", [] { return FormatWideString(u"%ls", u"wide"); }, u"wide"},
    {"NullString", [] { return FormatWideString(u"%s", static_cast<char16_t*>(nullptr)); },
     u"(null)"},
    {"StringPrecision", [] { return FormatWideString(u"%.3s", u"abcdef"); }, u"abc"},
    {"NarrowPrecision", [] { return FormatWideString(u"%.2hs", "abcdef"); }, u"ab"},
    {"StringWidth", [] { return FormatWideString(u"[%6s][%-6s]", u"ab", u"cd"); },
     u"[    ab][cd    ]"},
    {"Char", [] { return FormatWideString(u"%c%c", u'O', u'K'); }, u"OK"},
    {"NarrowChar", [] { return FormatWideString(u"%hc", 'n'); }, u"n"},
    {"Percent", [] { return FormatWideString(u"100%%"); }, u"100%"},
    {"I64", [] { return FormatWideString(u"%I64d", int64_t{-1234567890123}); }, u"-1234567890123"},
    {"I64Unsigned", [] { return FormatWideString(u"%I64u", UINT64_MAX); }, u"18446744073709551615"},
    {"LongLong", [] { return FormatWideString(u"%lld", 9000000000LL); }, u"9000000000"},
    {"LongIs32Bit", [] { return FormatWideString(u"%lu %ld", 4000000000u, -5); }, u"4000000000 -5"},
    {"Short", [] { return FormatWideString(u"%hd %hu", 70000, 70000); }, u"4464 4464"},
    {"SizeT", [] { return FormatWideString(u"%zu", size_t{123456}); }, u"123456"},
    {"MixedArguments", [] { return FormatWideString(u"%s %d %hs %x", u"a", 1, "b", 0x10u); },
     u"a 1 b 10"},
    {"UnknownConversionStands", [] { return FormatWideString(u"%y %d", 3); }, u"%y 3"},
    {"NeverWritesThroughN", [] { return FormatWideString(u"a%nb"); }, u"a%nb"},
    {"TrailingPercent", [] { return FormatWideString(u"abc%"); }, u"abc%"},
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FormatsLikeTheWidePrintf) {
    EXPECT_EQ(GetParam().format(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatTest, testing::ValuesIn(kFormatCases), qxtest::CaseName());

TEST(FormatWideTest, CutsToCapacityAndTerminates) {
    char16_t buffer[6];
    // The filler makes it visible which units a call has written, so the terminator cannot be
    // there by chance.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The full text "abc-12345" has nine units. Capacity 6 leaves room for five and the
    // terminator, and the result counts the units stored, not the length the full text would have
    // had.
    EXPECT_EQ(platform::FormatWide(buffer, 6, u"%s-%d", u"abc", 12345), 5);
    EXPECT_EQ(std::u16string(buffer), u"abc-1");

    // A capacity of 1 has room for the terminator only.
    EXPECT_EQ(platform::FormatWide(buffer, 1, u"%d", 7), 0);
    EXPECT_EQ(buffer[0], 0);
    // The call before left a zero here. Only with the filler back can the check show that a
    // capacity of 0 writes nothing at all, not even a terminator.
    buffer[0] = u'#';
    EXPECT_EQ(platform::FormatWide(buffer, 0, u"%d", 7), 0);
    EXPECT_EQ(buffer[0], u'#');
}

TEST(FormatWideTest, HugeWidthStaysInTheBuffer) {
    char16_t buffer[8];
    // The padding alone would be almost a thousand million units long. Only the first seven blanks
    // are kept, and the digit at the far right is cut off.
    EXPECT_EQ(platform::FormatWide(buffer, 8, u"%999999999d", 1), 7);
    EXPECT_EQ(std::u16string(buffer), u"       ");
}

TEST(DebugOutputTest, SendsOneLineWithoutLineEnds) {
    qxtest::DebugCapture capture;
    // The three calls end in "\r\n", in "\n" and in nothing, and all three must arrive as bare
    // lines.
    platform::DebugPrintf(u"step %d done\r\n", 3);
    platform::DebugPrintf(u"unix end\n");
    platform::DebugPrintf(u"no end");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"step 3 done", "unix end", "no end"}));
}

// A name out of a package with a line end or an escape sequence in it stays
// inside its own line of the log.
TEST(DebugOutputTest, ControlCharactersOfAnArgumentAreEscaped) {
    qxtest::DebugCapture capture;
    platform::DebugPrintf(u"Deflate = %s\r\n", u"a\r\nfake line\x1B[2J.txt");
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{"Deflate = a\\x0D\\x0Afake line\\x1B[2J.txt"});
}

TEST(DebugOutputTest, RemovedSinkGetsNothing) {
    std::vector<std::u16string> seen;
    // The returned id is the only handle for removing the sink. The sink gets a view, so it builds
    // its own string from it to keep the text beyond the call.
    const int id =
        platform::sim::AddDebugSink([&](std::u16string_view line) { seen.emplace_back(line); });
    platform::DebugPrintf(u"first");
    platform::sim::RemoveDebugSink(id);
    platform::DebugPrintf(u"second");
    EXPECT_EQ(seen, std::vector<std::u16string>{u"first"});
}

// With standard error off and no sink a line goes nowhere; a sink added later
// gets the lines from then on.
TEST(DebugOutputTest, ALineNobodyTakesIsDroppedAndLaterOnesArrive) {
    platform::sim::SetDebugToStderr(false);
    platform::DebugPrintf(u"unseen %d %s", 1, u"text");
    std::vector<std::u16string> seen;
    const int id =
        platform::sim::AddDebugSink([&](std::u16string_view line) { seen.emplace_back(line); });
    platform::DebugPrintf(u"seen %d %s", 2, u"text");
    // The sink holds a reference to the local list, so it has to be gone before the test returns.
    platform::sim::RemoveDebugSink(id);
    platform::DebugPrintf(u"unseen again");
    // The switch is not tied to this test, so it is turned on again for the ones that follow.
    platform::sim::SetDebugToStderr(true);
    EXPECT_EQ(seen, std::vector<std::u16string>{u"seen 2 text"});
}

TEST(DebugOutputTest, LinesFromThreadsAreNeverMixed) {
    qxtest::DebugCapture capture;
    platform::sim::SetDebugToStderr(false); // keep the test log readable
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value; a reference would follow the loop variable,
        // which moves on while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                platform::DebugPrintf(u"thread %d line %d %s\r\n", t, i, u"xxxxxxxxxxxxxxxx");
            }
        });
    }
    // All threads have to finish before the lines are counted, or some could still be on their
    // way.
    for (auto& thread : threads) {
        thread.join();
    }
    platform::sim::SetDebugToStderr(true);
    const std::vector<std::string> lines = capture.Lines();
    // 4 threads with 200 lines each make 800. A lost line or two lines run together would change
    // the count.
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    for (const std::string& line : lines) {
        // Checks both ends of each line, as a mix of two threads' text would spoil the start or
        // the tail. The tail is 17 characters long: the blank and sixteen x. The order of the
        // lines is left open.
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 17), " xxxxxxxxxxxxxxxx") << line;
    }
}

} // namespace

namespace {

// What the process writes to standard error while `write` runs.
std::string StandardErrorOf(const std::function<void()>& write) {
    // Text still buffered from earlier would otherwise end up in the capture file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, since dup2 closes the original number
    // when it redirects it.
    const int saved = ::dup(STDERR_FILENO);
    std::FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), STDERR_FILENO);
    // Redirecting the descriptor itself catches output through the stderr stream as well as direct
    // writes to the descriptor.
    write();
    // Has to happen before the descriptor is put back, so that buffered output still reaches the
    // capture file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file position with the capture stream, so after the
    // writing it stands at the end.
    std::rewind(capture);
    std::string text;
    // The int type keeps EOF apart from a byte of value 0xFF.
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
        text.push_back(static_cast<char>(c));
    }
    // Closing a tmpfile stream also deletes the file.
    std::fclose(capture);
    return text;
}

TEST(DebugOutputTest, ADebugLineFirstClearsTheTerminalsProgressLine) {
    // First without the option, as the reference: the line's own "\r\n" is replaced by a single
    // "\n" and nothing is put in front.
    const std::string plain = StandardErrorOf([] { platform::DebugPrintf(u"NANDUpdate\r\n"); });
    EXPECT_EQ(plain, "NANDUpdate\n");
    platform::sim::SetClearProgressLineBeforeDebug(true);
    const std::string cleared = StandardErrorOf([] { platform::DebugPrintf(u"NANDUpdate\r\n"); });
    // Switched off before the comparison, so the setting does not reach later tests whatever the
    // outcome.
    platform::sim::SetClearProgressLineBeforeDebug(false);
    // The carriage return moves to the start of the line and the escape sequence "[K" erases from
    // there to its end, so no rest of a longer progress line stays behind the text.
    EXPECT_EQ(cleared, "\r\033[KNANDUpdate\n");
}

} // namespace
