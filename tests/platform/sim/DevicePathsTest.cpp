// Mapping device paths to host paths below DEVICE/fs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "platform/sim/DevicePaths.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

namespace fs = std::filesystem;
using platform::sim::MapDevicePath;

class DevicePathsTest : public testing::Test {
protected:
    void SetUp() override {
        device.WriteFile("NAND Flash/QX40/textres_kor.txt", "x");
        fs::create_directories(device.Host("NAND Flash/Lower"));
    }
    fs::path Mapped(std::u16string_view devicePath) {
        const auto mapped = MapDevicePath(devicePath);
        return mapped ? *mapped : fs::path("<refused>");
    }
    qxtest::TestDevice device;
};

struct MappingCase {
    const char* name;
    std::u16string devicePath;
    std::string expected; // below fs/, "<refused>" for none
};

const MappingCase kMappingCases[] = {
    {"Exact", u"\\NAND Flash\\QX40\\textres_kor.txt", "NAND Flash/QX40/textres_kor.txt"},
    {"IgnoresCase", u"\\Nand Flash\\qx40\\TEXTRES_KOR.TXT", "NAND Flash/QX40/textres_kor.txt"},
    {"ForwardSlashes", u"/NAND FLASH/QX40/textres_kor.txt", "NAND Flash/QX40/textres_kor.txt"},
    {"MixedSeparators", u"\\NAND Flash/QX40\\textres_kor.txt", "NAND Flash/QX40/textres_kor.txt"},
    {"EmptyComponentsSkipped", u"\\\\NAND Flash//QX40\\\\textres_kor.txt",
     "NAND Flash/QX40/textres_kor.txt"},
    {"DotSkipped", u"\\NAND Flash\\.\\QX40", "NAND Flash/QX40"},
    {"NoLeadingSeparator", u"NAND Flash\\QX40", "NAND Flash/QX40"},
    {"NewComponentKeepsSpelling", u"\\nand flash\\New Dir\\File.TXT",
     "NAND Flash/New Dir/File.TXT"},
    {"BelowMissingKeepsSpelling", u"\\Missing\\QX40", "Missing/QX40"},
    {"UnpairedSurrogateBecomesReplacement",
     u"\\NAND Flash\\a\xD800"
     u"b",
     "NAND Flash/a\xEF\xBF\xBD"
     "b"},
    {"PairedSurrogatesStay", u"\\NAND Flash\\\U0001F600", "NAND Flash/\xF0\x9F\x98\x80"},
    {"DotDotRefused", u"\\NAND Flash\\..\\..\\etc\\passwd", "<refused>"},
    {"DotDotInsideRefused", u"\\NAND Flash\\QX40\\..\\QX40", "<refused>"},
    {"TrailingDotDotRefused", u"\\..", "<refused>"},
    {"EmptyRefused", u"", "<refused>"},
};

class DevicePathsMappingTest : public DevicePathsTest,
                               public testing::WithParamInterface<MappingCase> {};

TEST_P(DevicePathsMappingTest, MapsBelowTheDeviceRoot) {
    const MappingCase& c = GetParam();
    const fs::path expected =
        c.expected == "<refused>" ? fs::path(c.expected) : device.Host(c.expected);
    EXPECT_EQ(Mapped(c.devicePath), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DevicePathsMappingTest, testing::ValuesIn(kMappingCases),
                         qxtest::CaseName());

// The back end keeps folders' listings between lookups, and follows a change
// of one entry without listing the folder again; a change made on the host
// behind its back shows at the next lookup. Each case (after its `before`, when
// it has one) maps its path once (keeping the listings on the way), changes the
// device folder directly and maps the path again.
struct LaterChangeCase {
    const char* name;
    std::u16string devicePath;
    void (*change)(const qxtest::TestDevice& device);
    std::string expected; // below fs/, "<refused>" for none
    void (*before)(const qxtest::TestDevice& device) = nullptr;
};

const LaterChangeCase kLaterChangeCases[] = {
    {"CaseVariantMade", u"\\NAND FLASH\\QX40\\NEW.TXT",
     [](const qxtest::TestDevice& d) { d.WriteFile("NAND Flash/QX40/new.txt", ""); },
     "NAND Flash/QX40/new.txt"},
    {"EntryRemoved", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) { fs::remove(d.Host("NAND Flash/QX40/textres_kor.txt")); },
     "NAND Flash/QX40/TEXTRES_KOR.TXT"},
    {"FolderRenamedAndMadeAgain", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::rename(d.Host("NAND Flash/QX40"), d.Host("NAND Flash/Old"));
         d.WriteFile("NAND Flash/qx40/Textres_Kor.txt", "");
     },
     "NAND Flash/qx40/Textres_Kor.txt"},
    {"ParentReplaced", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::rename(d.Host("NAND Flash"), d.Host("Old"));
         d.WriteFile("Nand Flash/Qx40/TextRes_Kor.txt", "");
     },
     "Nand Flash/Qx40/TextRes_Kor.txt"},
    {"DeviceFsReplaced", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::rename(d.Fs(), d.Root() / "old-fs");
         d.WriteFile("nand flash/QX40/textres_kor.txt", "");
     },
     "nand flash/QX40/textres_kor.txt"},
    {"FolderBecomesALinkOut", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::rename(d.Host("NAND Flash/QX40"), d.Root() / "outside");
         fs::create_directory_symlink(d.Root() / "outside", d.Host("NAND Flash/QX40"));
     },
     "<refused>"},
    {"FileReplacedByALinkOut", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         const std::ofstream outside(d.Root() / "outside.txt");
         fs::create_symlink(d.Root() / "outside.txt", d.Host("NAND Flash/QX40/link"));
         fs::rename(d.Host("NAND Flash/QX40/link"), d.Host("NAND Flash/QX40/textres_kor.txt"));
     },
     "<refused>"},
    {"FolderReplacedByAFile", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::remove_all(d.Host("NAND Flash/QX40"));
         d.WriteFile("NAND Flash/qx40", "");
     },
     "NAND Flash/qx40/TEXTRES_KOR.TXT"},
    {"RenamedToAnotherSpelling", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) {
         fs::rename(d.Host("NAND Flash/QX40/textres_kor.txt"),
                    d.Host("NAND Flash/QX40/TextRes_Kor.txt"));
     },
     "NAND Flash/QX40/TextRes_Kor.txt"},
    {"EarlierSpellingMade", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) { d.WriteFile("NAND Flash/QX40/TEXTRES_kor.txt", ""); },
     "NAND Flash/QX40/TEXTRES_kor.txt"},
    {"FirstSpellingRemoved", u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT",
     [](const qxtest::TestDevice& d) { fs::remove(d.Host("NAND Flash/QX40/TEXTRES_kor.txt")); },
     "NAND Flash/QX40/textres_kor.txt",
     [](const qxtest::TestDevice& d) { d.WriteFile("NAND Flash/QX40/TEXTRES_kor.txt", ""); }},
    // A folder kept at one path and moved is kept at its new path, and what is
    // made in it later shows there.
    {"MovedFolderFollowedAtItsNewPath", u"\\NAND FLASH\\MOVED\\LATER.TXT",
     [](const qxtest::TestDevice& d) { d.WriteFile("NAND Flash/Moved/later.txt", ""); },
     "NAND Flash/Moved/later.txt",
     [](const qxtest::TestDevice& d) {
         ASSERT_TRUE(MapDevicePath(u"\\NAND FLASH\\QX40\\TEXTRES_KOR.TXT"));
         fs::rename(d.Host("NAND Flash/QX40"), d.Host("NAND Flash/Moved"));
     }},
};

class DevicePathsLaterChangeTest : public DevicePathsTest,
                                   public testing::WithParamInterface<LaterChangeCase> {};

TEST_P(DevicePathsLaterChangeTest, ShowsAtTheNextLookup) {
    const LaterChangeCase& c = GetParam();
    if (c.before != nullptr) {
        c.before(device);
    }
    ASSERT_NE(Mapped(c.devicePath), fs::path("<refused>"));
    c.change(device);
    const fs::path expected =
        c.expected == "<refused>" ? fs::path(c.expected) : device.Host(c.expected);
    EXPECT_EQ(Mapped(c.devicePath), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DevicePathsLaterChangeTest, testing::ValuesIn(kLaterChangeCases),
                         qxtest::CaseName());

// A folder that another process fills is seen the same way: the status of an
// entry the kept listing lacked.
TEST_F(DevicePathsTest, AnEntryMadeAfterAMissHasAttributes) {
    EXPECT_EQ(platform::GetFileAttributes(u"\\NAND FLASH\\QX40\\LATER.TXT"),
              platform::kInvalidFileAttributes);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    device.WriteFile("NAND Flash/QX40/later.txt", "");
    EXPECT_EQ(platform::GetFileAttributes(u"\\NAND FLASH\\QX40\\LATER.TXT"),
              platform::kFileAttributeArchive);
}

TEST_F(DevicePathsTest, RootMapsToFs) {
    EXPECT_EQ(Mapped(u"\\"), device.Fs());
}

TEST_F(DevicePathsTest, ExactSpellingWinsOverCaseMatch) {
    fs::create_directories(device.Host("NAND Flash/lower"));
    fs::create_directories(device.Host("NAND Flash/LOWER"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\lower"), device.Host("NAND Flash/lower"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\LOWER"), device.Host("NAND Flash/LOWER"));
    // No exact match: the first in name order.
    EXPECT_EQ(Mapped(u"\\NAND Flash\\loWer"), device.Host("NAND Flash/LOWER"));
}

// Every spelling of "abcdefghi" but the one asked for: more entries than one
// read of the listing holds, and the first in name order is the one found.
TEST_F(DevicePathsTest, CaseMatchAmongManyEntries) {
    const std::string word = "abcdefghi";
    for (unsigned variant = 1; variant < (1u << word.size()); ++variant) {
        std::string name = word;
        for (size_t i = 0; i < word.size(); ++i) {
            if ((variant >> i) & 1u) {
                name[i] = static_cast<char>(name[i] - 'a' + 'A');
            }
        }
        device.WriteFile("NAND Flash/Many/" + name, "");
    }
    EXPECT_EQ(Mapped(u"\\NAND Flash\\Many\\abcdefghi"), device.Host("NAND Flash/Many/ABCDEFGHI"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\Many\\abcdefghI"), device.Host("NAND Flash/Many/abcdefghI"));
}

// A host name that is no UTF-8 names no device path, and the match beside it
// is still found.
TEST_F(DevicePathsTest, NameThatIsNoUtf8IsPassedOver) {
    device.WriteFile("NAND Flash/Odd/Match.txt", "");
    const std::ofstream odd(device.Fs() / "NAND Flash/Odd" / std::string("\xff\xfematch.txt"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\odd\\MATCH.TXT"), device.Host("NAND Flash/Odd/Match.txt"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\odd\\\uFFFD\uFFFDmatch.txt"),
              device.Host("NAND Flash/Odd/\xEF\xBF\xBD\xEF\xBF\xBDmatch.txt"));
}

TEST_F(DevicePathsTest, KoreanNamesAreUtf8OnTheHost) {
    EXPECT_EQ(Mapped(u"\\NAND Flash\\\uC5C5"), device.Host("NAND Flash/\xEC\x97\x85"));
}

TEST_F(DevicePathsTest, LinkOutOfTheDeviceIsRefused) {
    const fs::path outside = device.Root() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, device.Host("NAND Flash/out"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\out"), fs::path("<refused>"));
    EXPECT_EQ(Mapped(u"\\NAND FLASH\\OUT\\file.bin"), fs::path("<refused>"));
}

TEST_F(DevicePathsTest, DanglingLinkIsRefused) {
    fs::create_symlink(device.Root() / "nowhere", device.Host("NAND Flash/dangling"));
    EXPECT_EQ(Mapped(u"\\NAND Flash\\dangling"), fs::path("<refused>"));
}

TEST_F(DevicePathsTest, LinkInsideTheDeviceIsFollowed) {
    fs::create_directory_symlink(device.Host("NAND Flash/QX40"), device.Host("SD Card/alias"));
    EXPECT_EQ(Mapped(u"\\SD Card\\alias\\TEXTRES_KOR.TXT"),
              device.Host("SD Card/alias/textres_kor.txt"));
}

} // namespace
