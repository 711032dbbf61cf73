// What a damaged record must not do: an entry's name is stored twice, in its
// local header and in the central directory, and the reader takes the entry only
// when both copies agree; a directory attribute on a name that does not end in a
// separator is refused rather than putting a folder where a file belongs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "platform/LittleEndian.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace ziptest;

constexpr char kName[] = "BIN/app.exe";
constexpr size_t kLocalNameAt = 30;   // the first entry's local header is at 0
constexpr size_t kCentralNameAt = 46; // from the start of its directory record

enum class Copy { None, Local, Central };

struct NameCase {
    const char* label;
    Copy damaged;
    uint8_t mask; // XOR into the name's third byte
    bool sound;
};

// Finds the end record by counting back its fixed 22 bytes, which holds only while the archive has
// no trailing comment. The offset is read from the record, so it follows any change in the
// entries.
size_t CentralDirectoryAt(const std::vector<uint8_t>& zip) {
    const size_t end = zip.size() - 22;
    return platform::ReadLe32(zip.data() + end + 16); // the central directory's offset
}

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class ZipEntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZipEntryNameTest, BothCopiesMustAgree) {
    const NameCase& c = GetParam();
    std::vector<uint8_t> zip = fwpack::BuildZip(
        {Entry(kName, "program bytes", fwpack::ZipMethod::Stored), Entry("readme.txt", "text")});
    if (c.damaged == Copy::Local) {
        zip[kLocalNameAt + 2] ^= c.mask;
    } else if (c.damaged == Copy::Central) {
        zip[CentralDirectoryAt(zip) + kCentralNameAt + 2] ^= c.mask;
    }
    qxtest::TestDevice device;
    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    std::vector<uint8_t> buffer(64);
    const ZipStatus entry = ZipArchive::GetEntry(open.get(), 0, &record);
    const ZipStatus memory = ZipArchive::ExtractToMemory(open.get(), 0, buffer.data(),
                                                         static_cast<uint32_t>(buffer.size()));
    ASSERT_EQ(ZipArchive::SetBaseDirectory(open.get(), u"\\NAND Flash"), ZipStatus::Ok);
    const ZipStatus file = ZipArchive::ExtractToFile(open.get(), 0, u"BIN/app.exe");
    if (c.sound) {
        EXPECT_EQ(entry, ZipStatus::Ok);
        EXPECT_EQ(memory, ZipStatus::Ok);
        EXPECT_EQ(file, ZipStatus::Ok);
        EXPECT_EQ(device.ReadFile("NAND Flash/BIN/app.exe"), "program bytes");
    } else {
        EXPECT_EQ(entry, ZipStatus::BadLocalHeader);
        EXPECT_EQ(memory, ZipStatus::InflateFailed);
        EXPECT_EQ(file, ZipStatus::BadLocalHeader);
        EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/BIN")));
    }
    // The other entry is not affected.
    EXPECT_EQ(ZipArchive::GetEntry(open.get(), 1, &record), ZipStatus::Ok);
}

// The third byte of BIN/app.exe is N, 0x4E: mask 0x01 gives O, 0x20 gives n, and 0xFF gives 0xB1,
// a UTF-8 continuation byte with no lead byte before it.
const NameCase kNameCases[] = {
    {"Undamaged", Copy::None, 0x00, true},
    {"LocalNameLetterChanged", Copy::Local, 0x01, false},
    {"LocalNameCaseChanged", Copy::Local, 0x20, false},
    {"CentralNameLetterChanged", Copy::Central, 0x01, false},
    {"CentralNameCaseChanged", Copy::Central, 0x20, false},
    {"CentralNameNotUtf8", Copy::Central, 0xFF, false},
};

INSTANTIATE_TEST_SUITE_P(Damage, ZipEntryNameTest, ::testing::ValuesIn(kNameCases),
                         qxtest::CaseName());

struct FolderCase {
    const char* label;
    const char* name;
    fwpack::ZipHost host;
    uint32_t external;
    ZipStatus status;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.label;
}

class ZipDirectoryAttributeTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ZipDirectoryAttributeTest, OnlyANameEndingInASeparatorMakesAFolder) {
    const FolderCase& c = GetParam();
    fwpack::ZipInput input = Entry(c.name, "", fwpack::ZipMethod::Stored);
    input.host = c.host;
    input.externalAttributes = c.external;
    qxtest::TestDevice device;
    device.WriteFile("NAND Flash/BIN/app.exe", "installed before");
    OpenZip open({input});
    ASSERT_TRUE(open);
    ASSERT_EQ(ZipArchive::SetBaseDirectory(open.get(), u"\\NAND Flash"), ZipStatus::Ok);
    const std::u16string target(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(ZipArchive::ExtractToFile(open.get(), 0, target.c_str()), c.status);
    if (c.status == ZipStatus::Ok) {
        EXPECT_TRUE(
            std::filesystem::is_directory(device.Host(std::string("NAND Flash/") + c.name)));
    } else {
        EXPECT_EQ(device.ReadFile("NAND Flash/BIN/app.exe"), "installed before");
        EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/BIN/other.exe")));
    }
}

// Bit 0x10 marks a directory in DOS attributes, and 0xDF contains it. With a Unix host the mode
// sits in the upper 16 bits, where file type 040000 means directory, so 040644 claims a folder
// despite its ordinary file permissions.
const FolderCase kFolderCases[] = {
    {"DosFolder", "DATA/", fwpack::ZipHost::Dos, 0x10, ZipStatus::Ok},
    {"UnixFolder", "DATA/", fwpack::ZipHost::Unix, 040755u << 16, ZipStatus::Ok},
    {"DosAttributeOnAFileInPlace", "BIN/app.exe", fwpack::ZipHost::Dos, 0xDF,
     ZipStatus::BadLocalHeader},
    {"DosAttributeOnANewFile", "BIN/other.exe", fwpack::ZipHost::Dos, 0x10,
     ZipStatus::BadLocalHeader},
    {"UnixModeOnAFile", "BIN/app.exe", fwpack::ZipHost::Unix, 040644u << 16,
     ZipStatus::BadLocalHeader},
};

INSTANTIATE_TEST_SUITE_P(Damage, ZipDirectoryAttributeTest, ::testing::ValuesIn(kFolderCases),
                         qxtest::CaseName());

// --- Names in another code page ------------------------------------------------------
// The reader reads every stored name as UTF-8. A Windows tool writes a Korean
// name in code page 949 without the UTF-8 flag: "한글" is C7 D1 B1 DB there.

struct StoredNameCase {
    const char* label;
    const char* stored;
    bool utf8;
};

void PrintTo(const StoredNameCase& c, std::ostream* out) {
    *out << c.label;
}

const StoredNameCase kStoredNames[] = {
    {"Ascii", "Application Data/BIN/app.exe", true},
    {"KoreanInUtf8", "FONT/\xEC\x82\xB0\xEB\x8F\x8C.ttf", true},
    // A name may hold U+FFFD itself: it reads back as the same bytes.
    {"ReplacementCharacterInUtf8", "a\xEF\xBF\xBD.txt", true},
    {"KoreanInCodePage949", "Application Data/\xC7\xD1\xB1\xDB.txt", false},
    {"OverlongSlash", "a\xC0\xAF.txt", false},
    {"LoneContinuationByte", "a\x80.txt", false},
    {"SequenceCutShort", "a\xEC\x82", false},
    {"EncodedSurrogate", "\xED\xA0\x80.txt", false},
};

class ZipStoredNameTest : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(ZipStoredNameTest, OnlyUtf8NamesAreTakenAsText) {
    EXPECT_EQ(ZipStoredNameIsUtf8(GetParam().stored), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Names, ZipStoredNameTest, ::testing::ValuesIn(kStoredNames),
                         qxtest::CaseName());

// An entry whose name is no UTF-8 makes neither a file nor a folder (two such
// names can read as one name full of U+FFFD); the others of the archive extract,
// and its data still reads into memory.
TEST(ZipCodePageName, MakesNoFileButItsDataStillReads) {
    const std::string korean949 = "\xC7\xD1\xB1\xDB";
    qxtest::TestDevice device;
    OpenZip open({Entry("FONT/" + korean949 + ".ttf", "font bytes"),
                  Entry("DOC/" + korean949 + "/", "", fwpack::ZipMethod::Stored),
                  Entry("FONT/\xED\x95\x9C\xEA\xB8\x80.ttf", "utf-8 named")});
    ASSERT_TRUE(open);
    ASSERT_EQ(ZipArchive::SetBaseDirectory(open.get(), u"\\NAND Flash"), ZipStatus::Ok);
    const int32_t kFile = 0;
    const int32_t kFolder = 1;
    const int32_t kUtf8 = 2;
    for (const int32_t index : {kFile, kFolder}) {
        SCOPED_TRACE(index);
        ZipEntry record;
        ASSERT_EQ(ZipArchive::GetEntry(open.get(), index, &record), ZipStatus::Ok);
        EXPECT_EQ(ZipArchive::ExtractToFile(open.get(), index, record.name), ZipStatus::CannotOpen);
    }
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/FONT")));
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/DOC")));

    EXPECT_EQ(ZipArchive::ExtractToFile(open.get(), kUtf8, u"FONT/한글.ttf"), ZipStatus::Ok);
    EXPECT_EQ(device.ReadFile("NAND Flash/FONT/한글.ttf"), "utf-8 named");
    EXPECT_EQ(ExtractInPieces(open.get(), kFile, 64).data, Bytes("font bytes"));
}

} // namespace
