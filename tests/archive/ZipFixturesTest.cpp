// Archives written by other zip tools (tests/fixtures/archive/README.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace ziptest;

constexpr int64_t kNoonUtc = 1230811200; // 2009-01-01 12:00:00 UTC

struct FixtureEntry {
    std::u16string name;
    // DOS attribute bits: 0x01 read-only, 0x10 directory, 0x20 archive. For docs/ro.txt, 0x21 is
    // archive plus read-only.
    uint32_t attributes;
    std::string content; // empty for directories
};

struct FixtureCase {
    const char* test;
    const char* file;
    std::vector<FixtureEntry> entries;
    // Expected for the files of the archive; when extracted to disk, folders must succeed
    // regardless. Anything but Ok also turns off the content checks.
    ZipStatus extraction = ZipStatus::Ok;
};

const FixtureCase kFixtures[] = {
    {"InfoZipUnix",
     "infozip_unix.zip",
     {{u"docs/", 0x30, ""},
      {u"docs/ro.txt", 0x21, "read-only file\n"},
      {u"docs/rw.txt", 0x20, "writable file\n"}}},
    {"InfoZipDataDescriptor", "infozip_pipe_descriptor.zip", {{u"-", 0x20, "data\n"}}},
    {"InfoZipZip64LocalSizes", "infozip_pipe_zip64_local.zip", {{u"-", 0x20, "datadatadata\n"}}},
    {"PythonStoredDataDescriptors",
     "python_stored_descriptor.zip",
     {{u"stored.txt", 0x20, "stored, its CRC and sizes after it\n"}, {u"empty.txt", 0x20, ""}}},
    {"PythonEmptyPassword",
     "python_empty_password.zip",
     {{u"secret.txt", 0x20,
       "empty password secret\nempty password secret\nempty password secret\n"},
      {u"stored.txt", 0x20, "stored\n"},
      {u"descriptor.txt", 0x20, "check byte from the time\n"}}},
    {"BsdtarZip64",
     "bsdtar_zip64.zip",
     {{u"a.txt", 0x20, "alpha\n"}, {u"b.txt", 0x20, "bravo bravo\n"}}},
    {"InfoZipOtherPassword",
     "infozip_password_pass.zip",
     {{u"s.txt", 0x20, "secret text\n"}},
     ZipStatus::BadPassword},
};

class Fixture : public testing::TestWithParam<FixtureCase> {
protected:
    // A fatal assertion cannot end a test from a constructor, so each body checks zip_ before
    // using it.
    Fixture() : zip_(ReadFixture(GetParam().file)) {}
    OpenZip zip_;
};

TEST_P(Fixture, ListsItsEntries) {
    ASSERT_TRUE(zip_) << GetParam().file;
    ZipEntry record;
    // Index -1 selects no entry: it fills record.index with the number of entries. The count check
    // is fatal since the loop relies on both lists being equally long.
    ASSERT_EQ(ZipArchive::GetEntry(zip_.get(), -1, &record), ZipStatus::Ok);
    ASSERT_EQ(record.index, static_cast<int32_t>(GetParam().entries.size()));
    for (size_t i = 0; i < GetParam().entries.size(); ++i) {
        SCOPED_TRACE(i);
        const FixtureEntry& expected = GetParam().entries[i];
        ASSERT_EQ(ZipArchive::GetEntry(zip_.get(), static_cast<int32_t>(i), &record),
                  ZipStatus::Ok);
        EXPECT_EQ(std::u16string(record.name), expected.name);
        EXPECT_EQ(record.attributes, expected.attributes);
        EXPECT_EQ(record.uncompressedSize, expected.content.size());
    }
}

TEST_P(Fixture, ExtractsToMemory) {
    ASSERT_TRUE(zip_);
    for (size_t i = 0; i < GetParam().entries.size(); ++i) {
        SCOPED_TRACE(i);
        const Extracted result = ExtractInPieces(zip_.get(), static_cast<int32_t>(i), 7);
        // With a wrong password the status still has to match, but the data is not looked at.
        EXPECT_EQ(result.status, GetParam().extraction);
        if (GetParam().extraction == ZipStatus::Ok) {
            EXPECT_EQ(Text(result.data), GetParam().entries[i].content);
        }
    }
}

TEST_P(Fixture, ExtractsToFiles) {
    ASSERT_TRUE(zip_);
    qxtest::TestDevice device;
    ASSERT_EQ(ZipArchive::SetBaseDirectory(zip_.get(), u"\\NAND Flash"), ZipStatus::Ok);
    for (size_t i = 0; i < GetParam().entries.size(); ++i) {
        SCOPED_TRACE(i);
        const FixtureEntry& expected = GetParam().entries[i];
        const std::u16string target = u"out/" + std::u16string(1, u'a' + static_cast<char16_t>(i)) +
                                      (expected.attributes & 0x10 ? u"/" : u".bin");
        const ZipStatus status =
            ZipArchive::ExtractToFile(zip_.get(), static_cast<int32_t>(i), target.c_str());
        if (expected.attributes & 0x10) {
            EXPECT_EQ(status, ZipStatus::Ok);
            continue;
        }
        EXPECT_EQ(status, GetParam().extraction);
        if (GetParam().extraction == ZipStatus::Ok) {
            EXPECT_EQ(device.ReadFile("NAND Flash/out/" +
                                      std::string(1, 'a' + static_cast<char>(i)) + ".bin"),
                      expected.content);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, Fixture, testing::ValuesIn(kFixtures), qxtest::CaseName());

TEST(FixtureTimes, InfoZipExtendedTimesWinOverTheDosStamp) {
    if (!ScopedTimeZone::Applies("KST-9")) {
        GTEST_SKIP() << "local time here is the system's time zone, not KST-9";
    }
    // In a POSIX zone string the sign is reversed: KST-9 is nine hours ahead of UTC. It has to be
    // in force before GetEntry converts the DOS stamp.
    ScopedTimeZone zone("KST-9");
    OpenZip zip(ReadFixture("infozip_unix.zip"));
    ASSERT_TRUE(zip);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), 1, &record), ZipStatus::Ok);
    // Info-ZIP stores modification and access times ("UT" flags 0x03); the
    // creation time comes from the DOS stamp, 12:00 taken as local time.
    EXPECT_EQ(platform::ToUint64(record.modificationTime), FileTimeOfUnix(kNoonUtc));
    EXPECT_EQ(platform::ToUint64(record.accessTime), FileTimeOfUnix(kNoonUtc));
    // 12:00 in KST is 03:00 UTC, 32400 seconds before kNoonUtc, so a creation time taken from the
    // UTC block, or a modification time taken from the stamp, would not match.
    EXPECT_EQ(platform::ToUint64(record.creationTime), FileTimeOfUnix(kNoonUtc - 9 * 3600));
}

} // namespace
