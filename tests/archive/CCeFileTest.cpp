// The file stream: each operation without a stream (fresh, after a failed open,
// after a close) and on an open stream, as named cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/CCeFile.h"
#include "platform/sim/FileFaults.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

// Runs CCeFile through two tables of lambdas: the first pairs a single call with its result when
// there is no stream, the second pairs a sequence of calls with the list of their results on a
// file just opened. The tests write ten.bin through TestDevice by its host-style path and open it
// by the device-style path here, so the two spellings have to lead to the same file. The content
// is ten known bytes, so expected counts and positions can be worked out by hand. Two plain tests
// at the end cover a failed open and the scope guard FileCloser.
constexpr char16_t kTenBytes[] = u"\\NAND Flash\\ten.bin"; // "0123456789"
constexpr char16_t kMissing[] = u"\\NAND Flash\\missing.bin";

// --- Without a stream -----------------------------------------------------------

struct NoStreamCase {
    const char* name;
    std::function<int32_t(CCeFile&)> operation;
    // One value serves the three states the test sets up, so a call whose result depends on how
    // the stream went missing does not fit this table.
    int32_t result;
};

// Without a stream, 0 from Close, Seek and Flush means failure, as they give 1 on an open stream.
// GetSize and GetError answer -1 instead, because 0 is a valid size and also the result of
// GetError on a stream without an error.
const NoStreamCase kNoStreamCases[] = {
    {"Close", [](CCeFile& f) { return f.Close(); }, 0},
    {"Read",
     [](CCeFile& f) {
         char buffer[4];
         return f.Read(buffer, 1, 4);
     },
     0},
    {"Write", [](CCeFile& f) { return f.Write("abcd", 1, 4); }, 0},
    {"Seek", [](CCeFile& f) { return f.Seek(0, 0); }, 0},
    {"Tell", [](CCeFile& f) { return f.Tell(); }, 0},
    {"GetSize", [](CCeFile& f) { return f.GetSize(); }, -1},
    {"Flush", [](CCeFile& f) { return f.Flush(); }, 0},
    {"IsEOF", [](CCeFile& f) { return f.IsEOF(); }, 0},
    {"GetError", [](CCeFile& f) { return f.GetError(); }, -1},
};

class CCeFileWithoutStream : public testing::TestWithParam<NoStreamCase> {
protected:
    qxtest::TestDevice device;
};

// The three ways to be without a stream give the same results.
TEST_P(CCeFileWithoutStream, GivesTheNoStreamResult) {
    device.WriteFile("NAND Flash/ten.bin", "0123456789");
    {
        SCOPED_TRACE("fresh");
        CCeFile file;
        EXPECT_EQ(GetParam().operation(file), GetParam().result);
    }
    {
        SCOPED_TRACE("after a failed open");
        CCeFile file;
        // ASSERT ends the test here: if the open succeeded, the operation would run on a live
        // stream and the comparison below would mean nothing.
        ASSERT_EQ(file.Open(kMissing, u"rb"), 0);
        EXPECT_EQ(GetParam().operation(file), GetParam().result);
    }
    {
        SCOPED_TRACE("after a close");
        CCeFile file;
        ASSERT_EQ(file.Open(kTenBytes, u"rb"), 1);
        // The result 1 shows that a stream was really open and is now gone. For the "Close" case
        // the operation below is therefore a second close, which must give 0.
        ASSERT_EQ(file.Close(), 1);
        EXPECT_EQ(GetParam().operation(file), GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, CCeFileWithoutStream, testing::ValuesIn(kNoStreamCases),
                         qxtest::CaseName());

// --- On an open stream ----------------------------------------------------------

// The results of one sequence of calls on "0123456789" opened with `mode`.
struct OpenCase {
    const char* name;
    const char16_t* mode;
    // Returns the results in call order. Calls written inside the braces of a vector initializer
    // run from left to right, which the cases rely on; as function arguments their order would not
    // be fixed.
    std::function<std::vector<int32_t>(CCeFile&)> calls;
    std::vector<int32_t> results;
};

const OpenCase kOpenCases[] = {
    // The bytes of a last, partial item are consumed but not counted.
    {"ReadGivesWholeItemsUpToTheEnd",
     u"rb",
     [](CCeFile& f) {
         char buffer[12];
         // Three items of 4 bytes ask for 12 bytes, but there are 10: two whole items count and
         // the last 2 bytes are used up. The second read therefore finds nothing, and IsEOF gives
         // 1.
         return std::vector{f.Read(buffer, 4, 3), f.Read(buffer, 1, 12), f.IsEOF()};
     },
     {2, 0, 1}},
    {"ReadOfNoItemsOrEmptyItemsReadsNothing",
     u"rb",
     [](CCeFile& f) {
         char buffer[4];
         // Tell after both reads shows that the position has not moved either.
         return std::vector{f.Read(buffer, 1, 0), f.Read(buffer, 0, 4), f.Tell()};
     },
     {0, 0, 0}},
    {"SeekFromEachOrigin",
     u"rb",
     [](CCeFile& f) {
         std::vector<int32_t> r;
         r.push_back(f.Seek(4, 0));
         r.push_back(f.Tell());
         r.push_back(f.Seek(2, 1));
         r.push_back(f.Tell());
         // Origin 2 counts from the end: 10 - 3 = 7. The seek before it used origin 1, the current
         // position: 4 + 2 = 6.
         r.push_back(f.Seek(-3, 2));
         r.push_back(f.Tell());
         return r;
     },
     {1, 4, 1, 6, 1, 7}},
    {"SeekWithAnUnknownOriginOrBeforeTheStartFails",
     u"rb",
     [](CCeFile& f) {
         std::vector<int32_t> r;
         // Starts at 5 rather than 0, so that a refused seek which still moved the position would
         // show in the final Tell.
         r.push_back(f.Seek(5, 0));
         r.push_back(f.Seek(0, 3));
         r.push_back(f.Seek(0, -1));
         r.push_back(f.Seek(-1, 0));
         r.push_back(f.Tell());
         return r;
     },
     {1, 0, 0, 0, 5}},
    {"GetSizeKeepsThePosition",
     u"rb",
     [](CCeFile& f) {
         // Position 3 is neither the start nor the end, so a GetSize that seeks to the end and
         // fails to come back would be noticed.
         return std::vector{f.Seek(3, 0), f.GetSize(), f.Tell()};
     },
     {1, 10, 3}},
    {"ReadBackWhatWasWritten",
     u"w+b",
     [](CCeFile& f) {
         char buffer[3] = {};
         // Mode w+b has emptied the ten-byte file, so GetSize below gives 3. C streams need a
         // flush or a seek between writing and reading, and the seek also brings the position back
         // to the first byte.
         const int32_t written = f.Write("abc", 1, 3);
         const int32_t flushed = f.Flush();
         const int32_t rewound = f.Seek(0, 0);
         const int32_t read = f.Read(buffer, 1, 3);
         return std::vector{written, flushed,     rewound,
                            read,    f.GetSize(), std::string(buffer, 3) == "abc" ? 1 : 0};
     },
     {3, 1, 1, 3, 3, 1}},
    {"ReadOfAWriteOnlyStreamReadsNothing",
     u"wb",
     [](CCeFile& f) {
         char buffer[4];
         // Asked before the read, because a refused read may itself set the stream's error state;
         // what GetError gives afterwards is left open.
         const int32_t before = f.GetError();
         return std::vector{before, f.Read(buffer, 1, 4)};
     },
     {0, 0}},
    {"CloseTwice",
     u"rb",
     [](CCeFile& f) {
         return std::vector{f.Close(), f.Close()};
     },
     {1, 0}},
};

class CCeFileOpen : public testing::TestWithParam<OpenCase> {
protected:
    qxtest::TestDevice device;
};

TEST_P(CCeFileOpen, GivesTheRuntimeResults) {
    device.WriteFile("NAND Flash/ten.bin", "0123456789");
    CCeFile file;
    // A mode starting with w truncates the file at this point, so the ten bytes written above
    // matter only to the cases that open with rb.
    ASSERT_EQ(file.Open(kTenBytes, GetParam().mode), 1);
    EXPECT_EQ(GetParam().calls(file), GetParam().results);
    file.Close();
}

INSTANTIATE_TEST_SUITE_P(Calls, CCeFileOpen, testing::ValuesIn(kOpenCases), qxtest::CaseName());

// --- How a read ended ------------------------------------------------------------

// A read of "0123456789" from `from` on: short at the file's end, or short by
// a read that failed (the device's read fault point), which the caller must
// not take for the end.
struct ReadEndCase {
    const char* name;
    std::optional<uint64_t> failingRead;
    int32_t from;
    int32_t bytes;
    int32_t count;
    ReadEnd end;
};

const ReadEndCase kReadEndCases[] = {
    {"Whole", {}, 0, 10, 10, ReadEnd::Whole},
    {"NoBytes", {}, 4, 0, 0, ReadEnd::Whole},
    {"ShortAtTheEnd", {}, 6, 8, 4, ReadEnd::FileEnd},
    {"NothingLeft", {}, 10, 1, 0, ReadEnd::FileEnd},
    {"Failed", 1, 0, 8, 4, ReadEnd::Failed},
    {"FailedWhereTheFileEndsToo", 1, 6, 8, 4, ReadEnd::Failed},
    {"FailedWithNothingRead", 1, 0, 1, 0, ReadEnd::Failed},
};

class CCeFileReadEnd : public testing::TestWithParam<ReadEndCase> {
protected:
    ~CCeFileReadEnd() override { platform::sim::SetFileFaults({}); }
    qxtest::TestDevice device;
};

TEST_P(CCeFileReadEnd, TellsTheFileEndFromAFailedRead) {
    const ReadEndCase& c = GetParam();
    device.WriteFile("NAND Flash/ten.bin", "0123456789");
    CCeFile file;
    ASSERT_EQ(file.Open(kTenBytes, u"rb"), 1);
    FileCloser closer(file);
    ASSERT_EQ(file.Seek(c.from, 0), 1);
    platform::sim::FileFaults faults;
    faults.errorAtRead = c.failingRead;
    platform::sim::SetFileFaults(faults);
    char buffer[16] = {};
    const BytesRead read = ReadBytes(file, buffer, c.bytes);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.end, c.end);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read.count)),
              std::string("0123456789")
                  .substr(static_cast<size_t>(c.from), static_cast<size_t>(c.count)));
}

INSTANTIATE_TEST_SUITE_P(Reads, CCeFileReadEnd, testing::ValuesIn(kReadEndCases),
                         qxtest::CaseName());

TEST(CCeFile, AReadWithoutAStreamFails) {
    CCeFile file;
    char buffer[4];
    EXPECT_EQ(ReadBytes(file, buffer, 4).end, ReadEnd::Failed);
}

TEST(CCeFile, OpenOfAMissingFileLeavesNoStream) {
    qxtest::TestDevice device;
    CCeFile file;
    EXPECT_EQ(file.Open(kMissing, u"rb"), 0);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 1, 4), 0);
    EXPECT_EQ(file.GetSize(), -1);
}

TEST(CCeFile, TheCloserClosesOnEveryWayOut) {
    qxtest::TestDevice device;
    device.WriteFile("NAND Flash/ten.bin", "0123456789");
    // Declared outside the inner block so that it outlives the closer. Close below would give 1 if
    // the closer's destructor had left the stream open.
    CCeFile file;
    ASSERT_EQ(file.Open(kTenBytes, u"rb"), 1);
    { FileCloser closer(file); }
    EXPECT_EQ(file.Close(), 0); // already closed
}

} // namespace
