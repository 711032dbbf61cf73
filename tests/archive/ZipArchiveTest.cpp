// The zip reader's records, search and memory extraction over archives built
// in memory (fwpack::BuildZip over minizip's writer).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "archive/ZipDirectoryEnd.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using fwpack::BuildZip;
using fwpack::ZipHost;
using fwpack::ZipInput;
using fwpack::ZipMethod;
using namespace ziptest;

// --- Opening ---------------------------------------------------------------------

struct NotAnArchiveCase {
    // Each row makes its bytes through a function rather than holding them, so a row can build a
    // valid archive first and then damage exactly one thing in it.
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

// Two small entries and no archive comment, so the end-of-central-directory record is the last 22
// bytes. The cases below rely on that when they patch fields at size() - 22 plus an offset.
std::vector<uint8_t> ValidZip() {
    return BuildZip({Entry("a.txt", "alpha"), Entry("b.txt", "bravo bravo")});
}

// Both entry counts of the end record of an archive without a comment.
std::vector<uint8_t> CountedAs(std::vector<uint8_t> zip, uint16_t count) {
    const size_t end = zip.size() - zipformat::kEndSize;
    Put16(zip, end + zipformat::kEndDiskEntriesAt, count);
    Put16(zip, end + zipformat::kEndEntriesAt, count);
    return zip;
}

// A two-entry archive of another writer with a zip64 end record, both of its
// entry counts set to `count`.
std::vector<uint8_t> Zip64CountedAs(uint64_t count) {
    std::vector<uint8_t> zip = ReadFixture("bsdtar_zip64.zip");
    const size_t end =
        zip.size() - zipformat::kEndSize - zipformat::kZip64LocatorSize - zipformat::kZip64EndSize;
    for (const uint32_t at : {zipformat::kZip64EndDiskEntriesAt, zipformat::kZip64EndEntriesAt}) {
        Put32(zip, end + at, static_cast<uint32_t>(count));
        Put32(zip, end + at + 4, static_cast<uint32_t>(count >> 32));
    }
    return zip;
}

const NotAnArchiveCase kNotArchives[] = {
    {"Empty", [] { return std::vector<uint8_t>(); }},
    {"PlainText", [] { return Bytes("this is not a zip archive at all"); }},
    {"EndRecordCutShort",
     [] {
         auto zip = ValidZip();
         zip.erase(zip.end() - 10, zip.end());
         return zip;
     }},
    {"CentralDirectoryBeyondEnd",
     [] {
         auto zip = ValidZip();
         Put32(zip, zip.size() - 22 + 16, 0x7FFFFFF0);
         return zip;
     }},
    {"CentralDirectoryOffsetIntoData",
     [] {
         auto zip = ValidZip();
         Put32(zip, zip.size() - 22 + 16, 2); // a record that is no directory entry
         Put32(zip, zip.size() - 22 + 12, 10);
         return zip;
     }},
    {"EntryCountsDisagree",
     [] {
         auto zip = ValidZip();
         Put16(zip, zip.size() - 22 + 8, 1);
         return zip;
     }},
    // The directory holds entries its count leaves out, as when a writer's
    // 16-bit count wrapped or stuck at 65,535.
    {"CountsFewerEntriesThanTheDirectoryHolds", [] { return CountedAs(ValidZip(), 1); }},
    {"CountsNoneOfTheEntriesTheDirectoryHolds", [] { return CountedAs(ValidZip(), 0); }},
    {"CountsMoreEntriesThanTheDirectoryHolds", [] { return CountedAs(ValidZip(), 500); }},
    // Bytes past the last record that the declared directory size takes in.
    {"DirectoryDeclaresMoreThanItsRecords",
     [] {
         auto zip = ValidZip();
         const size_t end = zip.size() - zipformat::kEndSize;
         zip.insert(zip.begin() + static_cast<ptrdiff_t>(end), zipformat::kCentralHeaderSize, 0);
         const size_t moved = zip.size() - zipformat::kEndSize;
         Put32(zip, moved + zipformat::kEndDirectorySizeAt,
               tools::Le32(zip, moved + zipformat::kEndDirectorySizeAt) +
                   zipformat::kCentralHeaderSize);
         return zip;
     }},
    {"Zip64CountsFewerEntriesThanTheDirectoryHolds", [] { return Zip64CountedAs(1); }},
    {"Zip64CountsMoreEntriesThanTheDirectoryHolds", [] { return Zip64CountedAs(3); }},
    {"Zip64CountsBeyondAnyDirectory", [] { return Zip64CountedAs(uint64_t{1} << 40); }},
};

class NotAnArchive : public testing::TestWithParam<NotAnArchiveCase> {};

// Opening must fail with null, and passing that null on must be harmless: GetEntry answers
// BadArguments and still clears the caller's record.
TEST_P(NotAnArchive, OpensToNullAndTheNullHandleReportsBadArguments) {
    const std::vector<uint8_t> bytes = GetParam().make();
    // data() of an empty vector may or may not be null, so null is passed explicitly to make the
    // empty case the same on every library.
    ZipArchive* archive = ZipArchive::OpenFromMemory(bytes.empty() ? nullptr : bytes.data(),
                                                     static_cast<uint32_t>(bytes.size()), nullptr);
    ASSERT_EQ(archive, nullptr);
    ZipEntry record;
    // The record is filled with junk first; without it the zero checks below could pass on a
    // record that GetEntry had not touched.
    record.index = 77;
    record.name[0] = u'x';
    record.uncompressedSize = 1234;
    EXPECT_EQ(ZipArchive::GetEntry(archive, -1, &record), ZipStatus::BadArguments);
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(record.uncompressedSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Zip, NotAnArchive, testing::ValuesIn(kNotArchives), qxtest::CaseName());

TEST(ZipOpen, NullDataWithALengthIsNotAnArchive) {
    // The length alone must not make the reader touch the pointer.
    EXPECT_EQ(ZipArchive::OpenFromMemory(nullptr, 100, nullptr), nullptr);
}

// The operations are static and take the handle as an argument, so a null handle is an ordinary
// input with a defined answer, Close included.
TEST(ZipOpen, EveryOperationOnANullHandleIsBadArguments) {
    ZipEntry record;
    int32_t index = 5;
    char buffer[16];
    EXPECT_EQ(ZipArchive::GetEntry(nullptr, 0, &record), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::FindEntry(nullptr, u"a", true, &index, &record), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::SetBaseDirectory(nullptr, u"\\x"), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::ExtractToFile(nullptr, 0, u"x"), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::ExtractToMemory(nullptr, 0, buffer, sizeof(buffer)),
              ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::Close(nullptr), ZipStatus::BadArguments);
}

TEST(ZipOpen, AnArchiveWithoutEntriesHasACountOfZero) {
    OpenZip zip(std::vector<ZipInput>{});
    ASSERT_TRUE(zip);
    // With no entries there are no local headers and no directory, which leaves just the 22-byte
    // end record.
    EXPECT_EQ(zip.bytes().size(), 22u);
    ZipEntry summary;
    // Index -1 asks for a summary of the archive instead of an entry; the number of entries comes
    // back in the record's index field.
    EXPECT_EQ(ZipArchive::GetEntry(zip.get(), -1, &summary), ZipStatus::Ok);
    EXPECT_EQ(summary.index, 0);
    // With a count of zero even the first index is out of range.
    EXPECT_EQ(ZipArchive::GetEntry(zip.get(), 0, &summary), ZipStatus::BadArguments);
}

// The zip64 end record declares the directory of an archive that has one; the
// end record's fields can then defer to it (0xFFFF, 0xFFFFFFFF).
TEST(ZipOpen, TheZip64EndRecordDeclaresTheDirectory) {
    std::vector<uint8_t> zip = CountedAs(ReadFixture("bsdtar_zip64.zip"), 0xFFFF);
    const size_t end = zip.size() - zipformat::kEndSize;
    Put32(zip, end + zipformat::kEndDirectorySizeAt, 0xFFFFFFFF);
    Put32(zip, end + zipformat::kEndDirectoryOffsetAt, 0xFFFFFFFF);
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), -1, &record), ZipStatus::Ok);
    EXPECT_EQ(record.index, 2);
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), 1, &record), ZipStatus::Ok);
    EXPECT_EQ(std::u16string(record.name), u"b.txt");
}

// Bytes before the archive (a self-extracting stub) shift every record; the
// directory is still where its end record says, counted from the archive.
TEST(ZipOpen, AnArchiveAfterOtherBytesOpens) {
    std::vector<uint8_t> zip(100, 0x5A);
    const std::vector<uint8_t> archive = ValidZip();
    zip.insert(zip.end(), archive.begin(), archive.end());
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), -1, &record), ZipStatus::Ok);
    EXPECT_EQ(record.index, 2);
    EXPECT_EQ(ExtractInPieces(open.get(), 1, 64).data, Bytes("bravo bravo"));
}

// The accepted indexes run from -1 to count - 1, so with two entries both 2 and -2 are refused,
// one step outside each end.
TEST(ZipEntries, IndexBoundsAndSummary) {
    OpenZip zip({Entry("a.txt", "alpha"), Entry("b.txt", "bravo bravo")});
    ASSERT_TRUE(zip);
    ZipEntry record;
    EXPECT_EQ(ZipArchive::GetEntry(zip.get(), 2, &record), ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::GetEntry(zip.get(), -2, &record), ZipStatus::BadArguments);
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), -1, &record), ZipStatus::Ok);
    // In a summary the index field means the count, here 2, and the remaining fields are zero
    // because they describe no single entry.
    EXPECT_EQ(record.index, 2);
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(record.attributes, 0u);
    EXPECT_EQ(record.compressedSize, 0u);
    EXPECT_EQ(record.uncompressedSize, 0u);
    EXPECT_EQ(platform::ToUint64(record.modificationTime), 0u);
}

TEST(ZipEntries, RecordsAreTheSameInAnyOrderAndFromTheCache) {
    OpenZip zip({Entry("a.txt", "alpha"), Entry("b.txt", "bravo bravo"),
                 Entry("c.txt", std::string(1000, 'c'))});
    ASSERT_TRUE(zip);
    // The order covers a start at the last entry, a jump back to the first, single steps forward
    // and immediate repeats (1, 1 and 2, 2). A reader that only walks forward or keeps a stale
    // record would fail one of them.
    const int order[] = {2, 0, 1, 1, 2, 2, 0};
    for (int index : order) {
        SCOPED_TRACE(index);
        ZipEntry record;
        ASSERT_EQ(ZipArchive::GetEntry(zip.get(), index, &record), ZipStatus::Ok);
        EXPECT_EQ(record.index, index);
        // The names follow the index: 'a' + 2 is 'c', which gives "c.txt".
        EXPECT_EQ(Utf8Name(record), std::string(1, static_cast<char>('a' + index)) + ".txt");
        // "alpha" has 5 characters, "bravo bravo" 11, and the third entry is 1000 times 'c'.
        EXPECT_EQ(record.uncompressedSize, (std::vector<uint32_t>{5, 11, 1000}[index]));
    }
}

// --- Names -----------------------------------------------------------------------

struct NameCase {
    const char* test;
    // The raw bytes of the name as written to the archive, before any conversion or clean-up.
    std::string stored;
    std::u16string expected;
};

// A leading drive, slashes and parent steps go, and an inner parent step drops all that stands
// before it: "a/../b" becomes "b", and "x/.." becomes an empty name. Two dots count as a parent
// step only when they are a whole path component, so "a..b" and "..d" stay. Bad UTF-8 is replaced,
// not refused: the stray bytes FF FE give two U+FFFD, while the cut sequence E2 82 gives one.
const NameCase kNames[] = {
    {"ParentsAtTheStart", "../../x", u"x"},
    {"DrivePrefix", "C:\\x", u"x"},
    {"LeadingSlash", "/x", u"x"},
    {"InnerParent", "a/../b", u"b"},
    {"InnerParentsBackslash", "a\\..\\..\\b", u"b"},
    {"PlainPath", "a/b/c", u"a/b/c"},
    {"DotsInNamesStay", "a..b/...c/..d", u"a..b/...c/..d"},
    {"ParentAtTheEnd", "x/..", u""},
    {"UncPrefix", "\\\\server\\share", u"server\\share"},
    {"DriveThenParent", "C:../x", u"x"},
    {"InvalidUtf8Bytes", "bad\xff\xfename", u"bad\uFFFD\uFFFDname"},
    {"TruncatedUtf8AtTheEnd", "euro\xe2\x82", u"euro\uFFFD"},
    {"Korean", "FONT/\xec\x82\xb0\xeb\x8f\x8c.ttf", u"FONT/\uC0B0\uB3CC.ttf"},
};

class RecordName : public testing::TestWithParam<NameCase> {};

// A caller who builds a path from the record's name relies on these rules, so the comparison is
// for the exact result and not just for the absence of "..".
TEST_P(RecordName, IsConvertedAndSanitised) {
    OpenZip zip({Entry(GetParam().stored, "data")});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    EXPECT_EQ(std::u16string(record.name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Zip, RecordName, testing::ValuesIn(kNames), qxtest::CaseName());

// The limit counts stored bytes, not characters, and it applies before the conversion. A
// multi-byte character can therefore be split by it.
TEST(RecordNameLength, LongNamesAreCutTo259StoredBytes) {
    const std::string longAscii(300, 'n');
    // 258 ASCII characters, then U+1F600: only its first byte is among the 259 read.
    const std::string sequenceAtTheLimit = std::string(258, 'p') + "\xF0\x9F\x98\x80";
    OpenZip zip({Entry(longAscii, "1"), Entry(sequenceAtTheLimit, "2")});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    // Of the 300 stored bytes 259 remain, each giving one character.
    EXPECT_EQ(std::u16string(record.name), std::u16string(259, u'n'));
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 1, &record), ZipStatus::Ok);
    // The lone first byte of the split character turns into one U+FFFD, so the name is again 259
    // characters long: 258 + 1.
    EXPECT_EQ(std::u16string(record.name), std::u16string(258, u'p') + u"\uFFFD");
}

// --- Attributes ------------------------------------------------------------------

struct AttributeCase {
    const char* test;
    // The host decides how the external attributes are read. For 3 and 19 the Unix mode in the
    // upper 16 bits counts; for 0, 7, 11 and 14 the low DOS bits do.
    uint8_t host;
    uint32_t external;
    uint32_t expected;
};

// For Unix modes the result is built from the mode: 0x20 as the base, 0x10 for a directory and
// 0x01 when the owner's write bit is missing. 0100444 gives 0x20 | 0x01 = 0x21, and 040555 gives
// 0x31 without any DOS bit to help. For DOS hosts the bits 0x01, 0x02, 0x04, 0x10 and 0x20 come
// through, while those of 0xFFFFFFC8 are all dropped and leave 0.
const AttributeCase kAttributes[] = {
    {"UnixWritableFile", 3, 0100644u << 16, 0x20},
    {"UnixReadOnlyFile", 3, 0100444u << 16, 0x21},
    {"UnixDirectory", 3, (040755u << 16) | 0x10, 0x30},
    {"UnixReadOnlyDirectory", 3, 040555u << 16, 0x31},
    {"DosArchiveReadOnly", 0, 0x21, 0x21},
    {"DosHiddenSystemDirectory", 0, 0x16, 0x16},
    {"DosOtherBitsDropped", 0, 0xFFFFFFC8, 0x00},
    {"NtfsHost", 11, 0x23, 0x23},
    {"VfatHost", 14, 0x01, 0x01},
    {"Host7UsesDosBits", 7, 0x20, 0x20},
    {"MacOsXHostIsUnixStyle", 19, 0100600u << 16, 0x20},
};

class RecordAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(RecordAttributes, FollowTheHostKind) {
    ZipInput input = Entry("f", "x");
    // The cast lets the table use plain host numbers.
    input.host = static_cast<ZipHost>(GetParam().host);
    input.externalAttributes = GetParam().external;
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    EXPECT_EQ(record.attributes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Zip, RecordAttributes, testing::ValuesIn(kAttributes), qxtest::CaseName());

// --- Times -----------------------------------------------------------------------

// 2009-01-01 12:00:00 in a zone 9 hours east of UTC is 03:00:00 UTC.
const int64_t kNoonSeoulAsUnix = 1230778800;

// A DOS stamp carries no time zone, so what instant this noon means depends on the local zone in
// force when the record is read.
ZipInput NoonEntry() {
    ZipInput input = Entry("t.txt", "time");
    input.time = fwpack::DosDateTime{2009, 1, 1, 12, 0, 0};
    return input;
}

TEST(RecordTimes, DosTimeIsLocalTimeConvertedToUtcInAllThreeTimes) {
    // Where the process cannot override the local zone, the expected value would hold only by
    // chance, so the test is skipped instead of failing.
    if (!ScopedTimeZone::Applies("KST-9")) {
        GTEST_SKIP() << "local time here is the system's time zone, not KST-9";
    }
    // In this notation the sign is reversed: KST-9 means nine hours east of UTC. The object is
    // created before the archive is read and lives until the test ends, so the conversion takes
    // place in that zone.
    ScopedTimeZone zone("KST-9");
    OpenZip zip({NoonEntry()});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    EXPECT_EQ(platform::ToUint64(record.modificationTime), FileTimeOfUnix(kNoonSeoulAsUnix));
    // The DOS stamp is a single time, so without an extra field it has to serve for access and
    // creation too.
    EXPECT_EQ(platform::ToUint64(record.accessTime), FileTimeOfUnix(kNoonSeoulAsUnix));
    EXPECT_EQ(platform::ToUint64(record.creationTime), FileTimeOfUnix(kNoonSeoulAsUnix));
}

// The value is made unsigned before it is shifted, so negative times have well-defined bytes:
// -86400 is 0xFFFEAE80 and is written as 80 AE FE FF.
std::vector<uint8_t> Le32(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Builds an extended-timestamp block: the two identifier bytes "UT", a 16-bit size, a flags byte
// and the given 32-bit values. Flags and values are independent here, so a caller can claim times
// that are not present. sizeOverride replaces the true size to make a block that lies about its
// length.
std::vector<uint8_t> UtBlock(uint8_t flags, const std::vector<int32_t>& values,
                             std::optional<uint16_t> sizeOverride = std::nullopt) {
    std::vector<uint8_t> block = {0x55, 0x54, 0, 0, flags};
    for (int32_t value : values) {
        const auto bytes = Le32(value);
        block.insert(block.end(), bytes.begin(), bytes.end());
    }
    // The size excludes the 4 bytes of identifier and size itself. One flags byte and three values
    // make a block of 17 bytes with a size of 13.
    Put16(block, 2, sizeOverride.value_or(static_cast<uint16_t>(block.size() - 4)));
    return block;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct ExtendedTimeCase {
    const char* test;
    // Bytes for the extra field of the local header, which may hold several blocks or a
    // deliberately broken one.
    std::vector<uint8_t> localExtra;
    int64_t modification; // Unix seconds; kDos = the DOS stamp's time
    int64_t access;
    int64_t creation;
};

constexpr int64_t kDos = kNoonSeoulAsUnix;

// Flag bits 1, 2 and 4 stand for modification, access and creation, and the values are packed:
// with flags 0x06 the first value is the access time. A value counts only if it lies inside both
// its block and the field. In ValueBeyondItsBlockIsNotUsed a size of 5 covers the flags and the 7
// but not the 8. The 300-byte foreign block needs both bytes of its size to be skipped correctly,
// and a block claiming more than the field holds ends the walk.
const ExtendedTimeCase kExtendedTimes[] = {
    {"NoExtraField", {}, kDos, kDos, kDos},
    {"ModificationZero", UtBlock(0x01, {0}), 0, kDos, kDos},
    {"AllThree", UtBlock(0x07, {1000, 2000, 3000}), 1000, 2000, 3000},
    {"AccessAndCreationOnly", UtBlock(0x06, {2000, 3000}), kDos, 2000, 3000},
    {"BeforeTheEpoch", UtBlock(0x01, {-86400}), -86400, kDos, kDos},
    {"AfterA300ByteForeignBlock",
     Concat({fwpack::ExtraBlock(0xCAFE, 300, 0x55), UtBlock(0x01, {0})}), 0, kDos, kDos},
    {"AfterAZip64LikeBlock", Concat({fwpack::ExtraBlock(0x7875, 11), UtBlock(0x03, {5, 6})}), 5, 6,
     kDos},
    {"ValueBeyondItsBlockIsNotUsed", UtBlock(0x03, {7, 8}, 5), 7, kDos, kDos},
    {"BlockCutByTheFieldEnd", Concat({UtBlock(0x01, {}, 5), {0x10, 0x20}}), kDos, kDos, kDos},
    {"OnlyTheFirstUtBlockCounts", Concat({UtBlock(0x00, {}), UtBlock(0x01, {9})}), kDos, kDos,
     kDos},
    {"FieldOfFourBytesIsNotWalked", {0x55, 0x54, 0x05, 0x00}, kDos, kDos, kDos},
    {"ForeignBlockClaimingTooMuch",
     Concat({fwpack::ExtraBlock(0x0001, 0), {0x99, 0x99, 0xFF, 0xFF, 0x00}}), kDos, kDos, kDos},
};

class ExtendedTimes : public testing::TestWithParam<ExtendedTimeCase> {};

TEST_P(ExtendedTimes, ReplaceTheTimesTheyCarry) {
    if (!ScopedTimeZone::Applies("KST-9")) {
        GTEST_SKIP() << "local time here is the system's time zone, not KST-9";
    }
    ScopedTimeZone zone("KST-9");
    // The entry also has a valid DOS stamp, so a time that the block does not carry falls back to
    // noon. That is how the test tells "not replaced" (kDos) from "replaced by 0".
    ZipInput input = NoonEntry();
    input.localExtra = GetParam().localExtra;
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    // Times are compared after conversion to the platform's file time, so -86400 also checks that
    // dates before 1970 survive.
    EXPECT_EQ(platform::ToUint64(record.modificationTime), FileTimeOfUnix(GetParam().modification));
    EXPECT_EQ(platform::ToUint64(record.accessTime), FileTimeOfUnix(GetParam().access));
    EXPECT_EQ(platform::ToUint64(record.creationTime), FileTimeOfUnix(GetParam().creation));
}

INSTANTIATE_TEST_SUITE_P(Zip, ExtendedTimes, testing::ValuesIn(kExtendedTimes), qxtest::CaseName());

TEST(RecordTimes, AnImpossibleDosDateLeavesTheTimesAtZero) {
    auto zip = BuildZip({Entry("t.txt", "x")});
    // Month 0 in both headers' DOS date (local at 12, central at 14).
    const size_t central = CentralDirectoryOffset(zip);
    // The upper seven bits of 0x3A00 are 29, the year 2009, while the month and day bits are zero.
    // Both headers get the same date, so the result does not depend on which copy the reader uses.
    Put16(zip, 12, 0x3A00);
    Put16(zip, central + 14, 0x3A00);
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), 0, &record), ZipStatus::Ok);
    // An unusable date must not make the record fail: GetEntry still succeeds, and zero stands for
    // "no time".
    EXPECT_EQ(platform::ToUint64(record.modificationTime), 0u);
}

// --- Finding ---------------------------------------------------------------------

struct FindCase {
    const char* test;
    // Compared with the name as stored, not with the cleaned-up name that a record shows. A name
    // taken from a record may therefore not be found.
    std::u16string sought;
    bool ignoreCase;
    int32_t expectedIndex; // -1: not found
};

// Ignoring case folds ASCII letters only, so an upper-case accented letter does not match its
// lower-case form. Of two equal names the lower index wins, 4 and not 5. The 256 letters of the
// last case are also the start of entry 0's 300-letter name, so a search that cut the stored name
// to the same length would report a false match.
const FindCase kFinds[] = {
    {"ExactName", u"skin/bg.bmp", false, 1},
    {"UpperCaseWithIgnoreCase", u"SKIN/BG.BMP", true, 1},
    {"UpperCaseWithoutIgnoreCase", u"SKIN/BG.BMP", false, -1},
    {"StoredNameBeforeSanitising", u"../evil.txt", false, 2},
    {"SanitisedNameIsNotStored", u"evil.txt", false, -1},
    {"NonAsciiIsNotFolded", u"\u00c9t\u00c9.txt", true, -1},
    {"NonAsciiExact", u"\u00e9t\u00e9.txt", true, 3},
    {"PrefixIsNotAMatch", u"skin/bg", true, -1},
    {"FirstOfTwoEqualNames", u"dup.txt", false, 4},
    {"NameOf256BytesIsNeverFound", std::u16string(256, u'L'), true, -1},
};

class FindEntry : public testing::TestWithParam<FindCase> {
protected:
    // The order matters: expectedIndex in the table refers to positions in this list, from the
    // long name at 0 to the two "dup.txt" at 4 and 5. Insert new entries at the end.
    static std::vector<ZipInput> Entries() {
        return {Entry(std::string(300, 'L'), "long name"),
                Entry("skin/bg.bmp", "bitmap"),
                Entry("../evil.txt", "evil"),
                Entry("\xc3\xa9t\xc3\xa9.txt", "summer"),
                Entry("dup.txt", "first"),
                Entry("dup.txt", "second")};
    }
};

TEST_P(FindEntry, LocatesByStoredName) {
    OpenZip zip(Entries());
    ASSERT_TRUE(zip);
    // The index and the record start with junk, so the checks for -1 and zero prove that a failed
    // search resets both outputs.
    int32_t index = 99;
    ZipEntry record;
    record.uncompressedSize = 5;
    const ZipStatus status = ZipArchive::FindEntry(zip.get(), GetParam().sought.c_str(),
                                                   GetParam().ignoreCase, &index, &record);
    if (GetParam().expectedIndex < 0) {
        EXPECT_EQ(status, ZipStatus::NotFound);
        // Not finding a name sets both indexes to -1, whereas a bad handle or index in GetEntry
        // leaves 0 in the record.
        EXPECT_EQ(index, -1);
        EXPECT_EQ(record.index, -1);
        EXPECT_EQ(record.name[0], 0);
        EXPECT_EQ(record.uncompressedSize, 0u);
    } else {
        EXPECT_EQ(status, ZipStatus::Ok);
        EXPECT_EQ(index, GetParam().expectedIndex);
        EXPECT_EQ(record.index, GetParam().expectedIndex);
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, FindEntry, testing::ValuesIn(kFinds), qxtest::CaseName());

// A caller may only want to know whether a name exists. The name itself is required, and a null
// one is told apart from a name that is not there.
TEST(FindEntryOutputs, BothOutputsMayBeNull) {
    OpenZip zip({Entry("a", "1"), Entry("b", "2")});
    ASSERT_TRUE(zip);
    EXPECT_EQ(ZipArchive::FindEntry(zip.get(), u"b", false, nullptr, nullptr), ZipStatus::Ok);
    EXPECT_EQ(ZipArchive::FindEntry(zip.get(), u"c", false, nullptr, nullptr), ZipStatus::NotFound);
    EXPECT_EQ(ZipArchive::FindEntry(zip.get(), nullptr, false, nullptr, nullptr),
              ZipStatus::BadArguments);
}

// The search runs through the directory with the same position that GetEntry steps from. A failed
// search must put that position back, or the next step would start from the wrong entry.
TEST(FindEntryOutputs, AFailedSearchLeavesTheLibraryWhereItWas) {
    OpenZip zip({Entry("a", "1"), Entry("b", "22"), Entry("c", "333")});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 1, &record), ZipStatus::Ok);
    EXPECT_EQ(ZipArchive::FindEntry(zip.get(), u"zzz", true, nullptr, nullptr),
              ZipStatus::NotFound);
    // Stepping on from entry 1 still lands on entry 2.
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 2, &record), ZipStatus::Ok);
    EXPECT_EQ(Utf8Name(record), "c");
}

// --- Memory extraction -------------------------------------------------------------

class MemoryExtraction : public testing::TestWithParam<ZipMethod> {};

TEST_P(MemoryExtraction, DeliversFullPiecesThenTheLast) {
    // 32,868 bytes with a 16,384-byte buffer make two full pieces and one of 100 bytes.
    const std::vector<uint8_t> data = PatternData(2 * 0x4000 + 100);
    ZipInput input;
    input.name = "big.bin";
    input.data = data;
    input.method = GetParam();
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    const Extracted result = ExtractInPieces(zip.get(), 0, 0x4000);
    EXPECT_EQ(result.status, ZipStatus::Ok);
    EXPECT_EQ(result.pieces, 3);
    EXPECT_EQ(result.data, data);
}

// The reader must notice by itself that the entry is finished. If it needed another call to find
// the end, the exact size of 5000 would give More instead of Ok.
TEST_P(MemoryExtraction, ABufferOfTheEntrySizeFinishesAtOnce) {
    const std::vector<uint8_t> data = PatternData(5000);
    ZipInput input;
    input.name = "skin.bmp";
    input.data = data;
    input.method = GetParam();
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    for (uint32_t size : {5000u, 8000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> buffer(size);
        ASSERT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer.data(), size), ZipStatus::Ok);
        // Only the first 5000 bytes are compared; nothing is demanded of the rest of the larger
        // buffer.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    }
}

// With 32,768 bytes the second piece is full and also the last. It must report Ok, without an
// empty third piece, so the count has to be 2.
TEST_P(MemoryExtraction, AnEntryOfWholePiecesEndsWithAFullLastPiece) {
    const std::vector<uint8_t> data = PatternData(2 * 0x4000);
    ZipInput input;
    input.name = "exact.bin";
    input.data = data;
    input.method = GetParam();
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    const Extracted result = ExtractInPieces(zip.get(), 0, 0x4000);
    EXPECT_EQ(result.status, ZipStatus::Ok);
    EXPECT_EQ(result.pieces, 2);
    EXPECT_EQ(result.data, data);
}

TEST_P(MemoryExtraction, AnEmptyEntryIsCompleteAtOnce) {
    OpenZip zip({Entry("empty.txt", "", GetParam())});
    ASSERT_TRUE(zip);
    char buffer[16];
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer, sizeof(buffer)), ZipStatus::Ok);
    // A null buffer is accepted when its length is zero and the entry has nothing to deliver; with
    // a length of 8 it is BadArguments, as tested further down.
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, nullptr, 0), ZipStatus::Ok);
}

TEST_P(MemoryExtraction, AfterTheLastPieceTheEntryStartsAgain) {
    const std::vector<uint8_t> data = PatternData(300);
    ZipInput input;
    input.name = "again.bin";
    input.data = data;
    input.method = GetParam();
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    std::vector<uint8_t> buffer(300);
    // The first round ends the extraction, so the second has to begin at byte 0 again instead of
    // reporting the end or returning nothing.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer.data(), 300), ZipStatus::Ok);
        EXPECT_EQ(buffer, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, MemoryExtraction,
                         testing::Values(ZipMethod::Stored, ZipMethod::Deflated),
                         [](const auto& row) {
                             return row.param == ZipMethod::Stored ? "Stored" : "Deflated";
                         });

TEST(MemoryExtractionArguments, BadIndexOrBufferIsBadArguments) {
    OpenZip zip({Entry("a", "alpha")});
    ASSERT_TRUE(zip);
    char buffer[8];
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 1, buffer, sizeof(buffer)),
              ZipStatus::BadArguments);
    // Index -1 has its meaning of a summary only in GetEntry; there is nothing to extract for it.
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), -1, buffer, sizeof(buffer)),
              ZipStatus::BadArguments);
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, nullptr, 8), ZipStatus::BadArguments);
    // A zero-length buffer for a non-empty entry reads nothing: a failure.
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer, 0), ZipStatus::InflateFailed);
}

// What happens to a memory extraction in progress when another operation
// comes between two pieces.
struct InterruptCase {
    const char* test;
    std::function<void(ZipArchive*)> between;
    // True if the next piece comes from the start of the entry again, false if it goes on where
    // the last one ended.
    bool restarts;
};

const InterruptCase kInterrupts[] = {
    {"GetEntryValidIndex",
     [](ZipArchive* a) {
         ZipEntry r;
         static_cast<void>(ZipArchive::GetEntry(a, 1, &r));
     },
     true},
    {"GetEntrySummary",
     [](ZipArchive* a) {
         ZipEntry r;
         static_cast<void>(ZipArchive::GetEntry(a, -1, &r));
     },
     true},
    {"GetEntryOutOfRange",
     [](ZipArchive* a) {
         ZipEntry r;
         static_cast<void>(ZipArchive::GetEntry(a, 7, &r));
     },
     false},
    {"ExtractToFile",
     [](ZipArchive* a) { static_cast<void>(ZipArchive::ExtractToFile(a, 1, u"\\nowhere\\x")); },
     true},
    {"FindEntryFound",
     [](ZipArchive* a) {
         static_cast<void>(ZipArchive::FindEntry(a, u"other.txt", false, nullptr, nullptr));
     },
     true},
    {"FindEntryNotFound",
     [](ZipArchive* a) {
         static_cast<void>(ZipArchive::FindEntry(a, u"missing", false, nullptr, nullptr));
     },
     false},
    {"SetBaseDirectory",
     [](ZipArchive* a) { static_cast<void>(ZipArchive::SetBaseDirectory(a, u"\\NAND Flash")); },
     false},
    {"ExtractAnotherEntryToMemory",
     [](ZipArchive* a) {
         char b[4];
         static_cast<void>(ZipArchive::ExtractToMemory(a, 1, b, sizeof(b)));
     },
     true},
};

class InterruptedExtraction : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedExtraction, RestartsOrContinues) {
    qxtest::TestDevice device;
    // Three pieces are needed to keep the status the same either way: the second call leaves 1024
    // bytes if it continued and 2048 if it restarted, so it returns More in both cases. With two
    // pieces a continued extraction would already end with Ok.
    const std::vector<uint8_t> data = PatternData(3 * 1024);
    ZipInput big;
    big.name = "big.bin";
    big.data = data;
    OpenZip zip({big, Entry("other.txt", "other")});
    ASSERT_TRUE(zip);
    std::vector<uint8_t> piece(1024);
    ASSERT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, piece.data(), 1024), ZipStatus::More);
    GetParam().between(zip.get());
    ASSERT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, piece.data(), 1024), ZipStatus::More);
    // The status cannot tell the two outcomes apart, so the bytes decide: the piece must equal the
    // data from 0 or from 1024.
    const size_t expectedStart = GetParam().restarts ? 0 : 1024;
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + expectedStart));
}

INSTANTIATE_TEST_SUITE_P(Zip, InterruptedExtraction, testing::ValuesIn(kInterrupts),
                         qxtest::CaseName());

// --- Damaged entries ---------------------------------------------------------------

struct DamageCase {
    const char* test;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& data)> make;
};

// Changes one bit in the stored form of "image.bin", which must be in the archive. The position
// counts from the start of the entry's data as it lies in the file, so for a deflated entry it is
// a place in the compressed stream. XOR with 1 guarantees that the byte changes, whatever it was.
std::vector<uint8_t> FlipDataByte(std::vector<uint8_t> zip, size_t fromDataStart) {
    const auto span = fwpack::FindEntryData(zip, "image.bin");
    zip[span->offset + fromDataStart] ^= 0x01;
    return zip;
}

// The cases share this name because FlipDataByte looks the entry up by it.
ZipInput ImageEntry(const std::vector<uint8_t>& data, ZipMethod method) {
    ZipInput input;
    input.name = "image.bin";
    input.data = data;
    input.method = method;
    return input;
}

// A stored image whose sizes in both headers are set to `compressed` and
// `uncompressed` (the local header's at 18 and 22, the directory's at 20 and 24).
std::vector<uint8_t> StoredWithSizes(const std::vector<uint8_t>& data, uint32_t compressed,
                                     uint32_t uncompressed) {
    auto zip = BuildZip({ImageEntry(data, ZipMethod::Stored)});
    const size_t central = CentralDirectoryOffset(zip);
    Put32(zip, 18, compressed);
    Put32(zip, 22, uncompressed);
    Put32(zip, central + 20, compressed);
    Put32(zip, central + 24, uncompressed);
    return zip;
}

const DamageCase kDamage[] = {
    {"StoredWrongCrc",
     [](const auto& data) {
         ZipInput input = ImageEntry(data, ZipMethod::Stored);
         input.crcOverride = 0x12345678;
         return BuildZip({input});
     }},
    {"DeflatedWrongCrc",
     [](const auto& data) {
         ZipInput input = ImageEntry(data, ZipMethod::Deflated);
         input.crcOverride = 0x12345678;
         return BuildZip({input});
     }},
    {"StoredFlippedByte",
     [](const auto& data) {
         return FlipDataByte(BuildZip({ImageEntry(data, ZipMethod::Stored)}), 40000);
     }},
    {"StoredFlippedLastByte",
     [](const auto& data) {
         return FlipDataByte(BuildZip({ImageEntry(data, ZipMethod::Stored)}), data.size() - 1);
     }},
    // A stored entry's data is copied straight out of the archive: its sizes
    // must agree, and its data must lie inside the archive.
    {"StoredSizesDisagree",
     [](const auto& data) {
         const auto size = static_cast<uint32_t>(data.size());
         return StoredWithSizes(data, size + 1, size);
     }},
    {"StoredDataRunsIntoTheDirectory",
     [](const auto& data) {
         const auto size = static_cast<uint32_t>(data.size()) + 20;
         return StoredWithSizes(data, size, size);
     }},
    {"StoredDataRunsPastTheArchive",
     [](const auto& data) {
         const auto size = static_cast<uint32_t>(data.size()) + 100000;
         return StoredWithSizes(data, size, size);
     }},
    {"DeflatedFlippedByte",
     [](const auto& data) {
         return FlipDataByte(BuildZip({ImageEntry(data, ZipMethod::Deflated)}), 200);
     }},
    {"EncryptedWrongCrc",
     [](const auto& data) {
         ZipInput input = ImageEntry(data, ZipMethod::Deflated);
         input.encrypt = true;
         auto zip = BuildZip({input});
         // Change the CRC in both headers; the check byte (its high byte) stays.
         const size_t central = CentralDirectoryOffset(zip);
         // The CRC is at byte 14 of the local header and byte 16 of the central one, low byte
         // first. Both are changed alike, since a difference between them would already fail as a
         // bad local header.
         zip[14] ^= 0x01;
         zip[central + 16] ^= 0x01;
         return zip;
     }},
};

class DamagedEntry : public testing::TestWithParam<DamageCase> {
protected:
    const std::vector<uint8_t> data_ = PatternData(50000);
};

// Data handed out with More is not yet verified. Only the final status vouches for an entry, so
// each kind of damage must end in InflateFailed, both in pieces and in one call.
TEST_P(DamagedEntry, NeverExtractsToMemoryAsSound) {
    OpenZip zip(GetParam().make(data_));
    ASSERT_TRUE(zip);
    ZipEntry record;
    // The two headers agree in each case, so reading the record succeeds and the damage shows only
    // when the data is read.
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    EXPECT_EQ(ExtractInPieces(zip.get(), 0, 0x4000).status, ZipStatus::InflateFailed);
    std::vector<uint8_t> whole(record.uncompressedSize);
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, whole.data(), record.uncompressedSize),
              ZipStatus::InflateFailed);
}

INSTANTIATE_TEST_SUITE_P(Zip, DamagedEntry, testing::ValuesIn(kDamage), qxtest::CaseName());

// --- Encryption --------------------------------------------------------------------

TEST(EncryptedEntry, WithTheEmptyPasswordDecryptsForBothMethods) {
    const std::vector<uint8_t> data = PatternData(40000);
    ZipInput deflated = ImageEntry(data, ZipMethod::Deflated);
    deflated.encrypt = true;
    ZipInput stored = ImageEntry(data, ZipMethod::Stored);
    // Gives the second entry its own name, as ImageEntry would name both the same.
    stored.name = "stored.bin";
    stored.encrypt = true;
    OpenZip zip({deflated, stored});
    ASSERT_TRUE(zip);
    for (int32_t index : {0, 1}) {
        SCOPED_TRACE(index);
        const Extracted result = ExtractInPieces(zip.get(), index, 0x4000);
        EXPECT_EQ(result.status, ZipStatus::Ok);
        EXPECT_EQ(result.data, data);
    }
}

TEST(EncryptedEntry, AWrongCheckByteIsBadPassword) {
    ZipInput input = ImageEntry(PatternData(1000), ZipMethod::Deflated);
    input.encrypt = true;
    input.encryptionCheckCrc = 0x00FFFFFF; // check byte 0x00 instead of the CRC's high byte
    OpenZip zip({input});
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 0, &record), ZipStatus::Ok);
    // Guards the test's own premise: if the real CRC had a high byte of zero, the forced check
    // byte would be correct and the password would be accepted.
    ASSERT_NE(crc32(0, input.data.data(), static_cast<uInt>(input.data.size())) >> 24, 0u);
    char buffer[256];
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer, sizeof(buffer)),
              ZipStatus::BadPassword);
    // The second call shows that the refusal leaves no half-started extraction behind that would
    // answer differently.
    EXPECT_EQ(ZipArchive::ExtractToMemory(zip.get(), 0, buffer, sizeof(buffer)),
              ZipStatus::BadPassword);
}

// An encrypted entry begins with a 12-byte encryption header. A claimed size of 4 cannot hold it,
// and the reader must not count down below zero when it takes those 12 bytes off.
TEST(EncryptedEntry, ShorterThanItsEncryptionHeaderFails) {
    ZipInput input = Entry("short", "");
    input.encrypt = true;
    auto zip = BuildZip({input});
    // Claim 4 compressed bytes in both headers (local at 18, central at 20).
    const size_t central = CentralDirectoryOffset(zip);
    Put32(zip, 18, 4);
    Put32(zip, central + 20, 4);
    OpenZip open(zip);
    ASSERT_TRUE(open);
    char buffer[16];
    EXPECT_EQ(ZipArchive::ExtractToMemory(open.get(), 0, buffer, sizeof(buffer)),
              ZipStatus::InflateFailed);
}

// --- Header checks -----------------------------------------------------------------

struct HeaderCase {
    const char* test;
    // Receives the archive and the offset of its central directory. The first entry's local header
    // is at offset 0, so rows can address both copies of its fields directly.
    std::function<void(std::vector<uint8_t>& zip, size_t central)> damage;
    ZipStatus expected;
};

// The rows that patch only the local header make it disagree with the directory: the method is at
// byte 8, the CRC at 14, the compressed size at 18, the name length at 26. Bzip2 is written to
// both headers, so they agree and it is the method itself that is refused. An extra field of
// 0xFFFF bytes passes those comparisons and fails only when it is read, hence ReadFailed.
const HeaderCase kHeaders[] = {
    {"LocalSignature", [](auto& zip, size_t) { zip[0] = 'X'; }, ZipStatus::BadLocalHeader},
    {"LocalMethodDiffers", [](auto& zip, size_t) { Put16(zip, 8, 0); }, ZipStatus::BadLocalHeader},
    {"LocalCrcDiffers", [](auto& zip, size_t) { zip[14] ^= 0xFF; }, ZipStatus::BadLocalHeader},
    {"LocalSizeDiffers", [](auto& zip, size_t) { zip[18] ^= 0x01; }, ZipStatus::BadLocalHeader},
    {"LocalNameLengthDiffers", [](auto& zip, size_t) { Put16(zip, 26, 3); },
     ZipStatus::BadLocalHeader},
    {"Bzip2InBothHeaders",
     [](auto& zip, size_t central) {
         Put16(zip, 8, 12);
         Put16(zip, central + 10, 12);
     },
     ZipStatus::BadLocalHeader},
    {"LocalHeaderOffsetBeyondTheEnd",
     [](auto& zip, size_t central) { Put32(zip, central + 42, 0x7FFFFFFF); },
     ZipStatus::BadLocalHeader},
    {"LocalExtraFieldBeyondTheEnd", [](auto& zip, size_t) { Put16(zip, 28, 0xFFFF); },
     ZipStatus::ReadFailed},
};

class HeaderCheck : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, FailsEveryOperationThatNeedsTheRecord) {
    qxtest::TestDevice device;
    auto zip = BuildZip({Entry("first.txt", "first entry data"), Entry("second.txt", "second")});
    GetParam().damage(zip, CentralDirectoryOffset(zip));
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    EXPECT_EQ(ZipArchive::GetEntry(open.get(), 0, &record), GetParam().expected);
    // The name is still found in the directory, so the answer is the header's error and not
    // NotFound.
    EXPECT_EQ(ZipArchive::FindEntry(open.get(), u"first.txt", false, nullptr, &record),
              GetParam().expected);
    EXPECT_EQ(ZipArchive::ExtractToFile(open.get(), 0, u"\\NAND Flash\\first.txt"),
              GetParam().expected);
    // The header is checked before the target is created, so a refused entry leaves no empty file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/first.txt")));
    // The handle stays usable for the sound entry.
    EXPECT_EQ(ZipArchive::GetEntry(open.get(), 1, &record), ZipStatus::Ok);
    EXPECT_EQ(ExtractInPieces(open.get(), 1, 64).data, Bytes("second"));
}

INSTANTIATE_TEST_SUITE_P(Zip, HeaderCheck, testing::ValuesIn(kHeaders), qxtest::CaseName());

TEST(HeaderCheckMemory, ABadLocalHeaderFailsMemoryExtraction) {
    auto zip = BuildZip({Entry("first.txt", "first entry data")});
    zip[0] = 'X';
    OpenZip open(zip);
    ASSERT_TRUE(open);
    char buffer[64];
    // The same damage that GetEntry reports as BadLocalHeader comes out of a memory extraction as
    // InflateFailed, so callers cannot tell the cause from this status.
    EXPECT_EQ(ZipArchive::ExtractToMemory(open.get(), 0, buffer, sizeof(buffer)),
              ZipStatus::InflateFailed);
}

// --- Hostile archives --------------------------------------------------------------

std::vector<ZipInput> HostileBase() {
    ZipInput big;
    big.name = "dir/big.bin";
    big.data = PatternData(3000, 7);
    ZipInput timed = Entry("timed.txt", "with a UT block", ZipMethod::Stored);
    timed.localExtra = UtBlock(0x07, {1, 2, 3});
    return {big, timed, Entry("dir/", ""), Entry("e.txt", "")};
}

// Every operation over the archive; whatever a damaged byte does, an entry
// that extracts as sound has exactly its original bytes.
void ExerciseEverything(const std::vector<uint8_t>& bytes, const std::vector<ZipInput>& original) {
    OpenZip zip(bytes);
    if (!zip) {
        return;
    }
    // Damaged archives: every call only has to come back.
    ZipEntry record;
    static_cast<void>(ZipArchive::GetEntry(zip.get(), -1, &record));
    const int32_t count = record.index;
    for (int32_t i = 0; i < count && i < 8; ++i) {
        static_cast<void>(ZipArchive::GetEntry(zip.get(), i, &record));
        const Extracted result = ExtractInPieces(zip.get(), i, 1000);
        if (result.status == ZipStatus::Ok && static_cast<size_t>(i) < original.size()) {
            EXPECT_EQ(result.data, original[i].data) << "entry " << i << " passed off damaged data";
        }
    }
    static_cast<void>(ZipArchive::FindEntry(zip.get(), u"TIMED.TXT", true, nullptr, &record));
    static_cast<void>(ZipArchive::FindEntry(zip.get(), u"dir/big.bin", false, nullptr, &record));
}

TEST(HostileArchive, EveryTruncationIsHandled) {
    const std::vector<ZipInput> entries = HostileBase();
    const std::vector<uint8_t> zip = BuildZip(entries);
    // Goes from one byte up to one less than the whole archive, so the cut falls once at each
    // place inside it.
    for (size_t length = 1; length < zip.size(); ++length) {
        SCOPED_TRACE(length);
        ExerciseEverything(
            std::vector<uint8_t>(zip.begin(), zip.begin() + static_cast<ptrdiff_t>(length)),
            entries);
    }
}

TEST(HostileArchive, EverySingleByteDamageIsHandled) {
    const std::vector<ZipInput> entries = HostileBase();
    const std::vector<uint8_t> zip = BuildZip(entries);
    for (size_t at = 0; at < zip.size(); ++at) {
        // Three kinds of damage per position: all bits clear, all bits set and a single bit
        // flipped. The last one always differs from the original; the other two may equal it and
        // are then skipped, as the archive would be undamaged.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(zip[at] ^ 0x10)}) {
            if (value == zip[at]) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int{value});
            std::vector<uint8_t> damaged = zip;
            damaged[at] = value;
            ExerciseEverything(damaged, entries);
        }
    }
}

TEST(HostileArchive, HugeClaimedSizesFailWithoutReadingOutOfBounds) {
    auto zip = BuildZip({Entry("huge.bin", "tiny", ZipMethod::Stored)});
    const size_t central = CentralDirectoryOffset(zip);
    // The compressed and uncompressed sizes, at 18 and 22 in the local header and at 20 and 24 in
    // the central one. All four get the same value, so the headers agree and the claim reaches the
    // extraction.
    for (size_t at : {size_t{18}, size_t{22}, central + 20, central + 24}) {
        Put32(zip, at, 0xFFFFFFF0);
    }
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), 0, &record), ZipStatus::Ok);
    // The record passes on the claimed size unverified, here almost 4 GiB for four bytes of data.
    // Code that allocates from this field has to limit it itself.
    EXPECT_EQ(record.uncompressedSize, 0xFFFFFFF0u);
    std::vector<uint8_t> buffer(0x4000);
    // The first piece already asks for more than the archive holds, so it must fail rather than
    // give back a short piece as More.
    EXPECT_EQ(ZipArchive::ExtractToMemory(open.get(), 0, buffer.data(), 0x4000),
              ZipStatus::InflateFailed);
}

} // namespace
