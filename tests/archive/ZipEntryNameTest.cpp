// An entry's name is stored twice, in its local header and in the central
// directory; the reader takes an entry only when both copies agree, so that a
// damaged name never installs an entry under a name its writer did not give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/TestDevice.h"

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

size_t CentralDirectoryAt(const std::vector<uint8_t>& zip) {
    const size_t end = zip.size() - 22;
    return size_t{zip[end + 16]} | (size_t{zip[end + 17]} << 8) | (size_t{zip[end + 18]} << 16) |
           (size_t{zip[end + 19]} << 24);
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
    ZipArchive::SetBaseDirectory(open.get(), u"\\NAND Flash");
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

const NameCase kNameCases[] = {
    {"Undamaged", Copy::None, 0x00, true},
    {"LocalNameLetterChanged", Copy::Local, 0x01, false},
    {"LocalNameCaseChanged", Copy::Local, 0x20, false},
    {"CentralNameLetterChanged", Copy::Central, 0x01, false},
    {"CentralNameCaseChanged", Copy::Central, 0x20, false},
    {"CentralNameNotUtf8", Copy::Central, 0xFF, false},
};

INSTANTIATE_TEST_SUITE_P(Damage, ZipEntryNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
