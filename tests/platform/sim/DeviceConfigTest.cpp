// The device.conf parser: good lines and the line named by each bad one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim/DeviceConfig.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace platform::sim;

TEST(DeviceConfigTest, EmptyTextGivesDefaults) {
    const DeviceConfig config = ParseDeviceConfig("");
    EXPECT_TRUE(config.stores.empty());
    EXPECT_TRUE(config.font.empty());
    EXPECT_TRUE(config.badBlocks.empty());
    EXPECT_FALSE(config.powerCutAfter.has_value());
    EXPECT_EQ(config.gesture.threshold1, 4);
    EXPECT_EQ(config.gesture.regions[2].left, 720);
}

TEST(DeviceConfigTest, ParsesEveryKey) {
    const DeviceConfig config = ParseDeviceConfig(
        "# a simulated device\n"
        "\n"
        "store.DSK1 = /dev/mmcblk0\r\n"
        "  store.DSK2=/dev/sdb   # trailing comment\n"
        "font = /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf\n"
        "nand.bad_blocks = 3, 17 ,1023\n"
        "nand.erase_fails = 40\n"
        "nand.program_fails = 0,65535\n"
        "nand.read_flips = 300:1:1, 301:3:2:once, 302:4:1:5:0, 303:2:2:511:7:once\n"
        "nand.power_cut_after = 0\n"
        "fs.power_cut_after = 12\n"
        "fs.full_at_write = 3\n"
        "fs.error_at_write = 1\n"
        "fs.error_at_read = 7\n"
        "gesture.region1 = 0,0,100,100\n"
        "gesture.region2 = 700, 0, 800, 100\n"
        "gesture.region3 = 700,380,800,480\n"
        "gesture.threshold1 = 2\n"
        "gesture.threshold2 = 0\n");
    EXPECT_EQ(config.stores.at("DSK1"), "/dev/mmcblk0");
    EXPECT_EQ(config.stores.at("DSK2"), "/dev/sdb");
    EXPECT_EQ(config.font, "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf");
    EXPECT_EQ(config.badBlocks, (std::vector<uint32_t>{3, 17, 1023}));
    EXPECT_EQ(config.eraseFails, (std::vector<uint32_t>{40}));
    EXPECT_EQ(config.programFails, (std::vector<uint32_t>{0, 65535}));
    ASSERT_EQ(config.readFlips.size(), 4u);
    EXPECT_EQ(config.readFlips[0].page, 300u);
    EXPECT_EQ(config.readFlips[0].chunk, 1u);
    EXPECT_EQ(config.readFlips[0].bits, 1u);
    EXPECT_FALSE(config.readFlips[0].once);
    EXPECT_EQ(config.readFlips[1].chunk, 3u);
    EXPECT_EQ(config.readFlips[1].bits, 2u);
    EXPECT_TRUE(config.readFlips[1].once);
    EXPECT_EQ(config.readFlips[1].byte, 17u); // the default place
    EXPECT_EQ(config.readFlips[2].chunk, platform::sim::kSpareFlipChunk);
    EXPECT_EQ(config.readFlips[2].byte, 5u);
    EXPECT_EQ(config.readFlips[2].bit, 0u);
    EXPECT_FALSE(config.readFlips[2].once);
    EXPECT_EQ(config.readFlips[3].byte, 511u);
    EXPECT_EQ(config.readFlips[3].bit, 7u);
    EXPECT_TRUE(config.readFlips[3].once);
    EXPECT_EQ(config.powerCutAfter, 0u);
    EXPECT_EQ(config.fileFaults.powerCutAfter, 12u);
    EXPECT_EQ(config.fileFaults.fullAtWrite, 3u);
    EXPECT_EQ(config.fileFaults.errorAtWrite, 1u);
    EXPECT_EQ(config.fileFaults.errorAtRead, 7u);
    EXPECT_EQ(config.gesture.regions[0].right, 100);
    EXPECT_EQ(config.gesture.regions[1].left, 700);
    EXPECT_EQ(config.gesture.regions[2].top, 380);
    EXPECT_EQ(config.gesture.threshold1, 2);
    EXPECT_EQ(config.gesture.threshold2, 0);
}

// The block and page lists read as nandtool reads --bad-blocks.
TEST(DeviceConfigTest, ListsTakeRangesAsNandtoolDoes) {
    const DeviceConfig config = ParseDeviceConfig("nand.bad_blocks = 300-302, 5\n"
                                                  "nand.erase_fails = 0x10 - 0x11\n"
                                                  "nand.program_fails = 64-66,\t1000\n");
    EXPECT_EQ(config.badBlocks, (std::vector<uint32_t>{5, 300, 301, 302}));
    EXPECT_EQ(config.eraseFails, (std::vector<uint32_t>{16, 17}));
    EXPECT_EQ(config.programFails, (std::vector<uint32_t>{64, 65, 66, 1000}));
}

TEST(DeviceConfigTest, AByteOrderMarkIsSkipped) {
    const DeviceConfig config = ParseDeviceConfig("\xEF\xBB\xBF"
                                                  "font = a.ttf\n");
    EXPECT_EQ(config.font, "a.ttf");
}

struct BadLineCase {
    const char* name;
    std::string text;
    int line;
    std::string message; // what() contains it
};

const BadLineCase kBadLines[] = {
    {"UnknownKey", "font = a\n\nnand.bad = 3\n", 3, "device.conf line 3: unknown key 'nand.bad'"},
    {"NoEquals", "nand.bad_blocks 3\n", 1, "device.conf line 1: malformed line"},
    {"EmptyKey", "# c\n= 3\n", 2, "line 2: malformed line"},
    {"BlockTooLarge", "nand.bad_blocks = 1024\n", 1,
     "'nand.bad_blocks': block 1024 is beyond the chip's 1024 blocks"},
    {"RangeBeyondTheChip", "nand.erase_fails = 1020-1024\n", 1, "block 1024 is beyond"},
    {"RangeBackwards", "nand.bad_blocks = 302-300\n", 1, "'302-300' is not a block number"},
    {"RangeWithoutEnd", "nand.program_fails = 7-\n", 1, "'7-' is not a page number"},
    {"RepeatedKey", "font = a\nnand.bad_blocks = 3\n\nnand.bad_blocks = 4\n", 4,
     "'nand.bad_blocks' is given again (first on line 2)"},
    {"ByteOrderMarkOnlyAtTheStart",
     "font = a\n\xEF\xBB\xBF"
     "font = b\n",
     2, "line 2"},
    {"NegativeBlock", "nand.erase_fails = -1\n", 1, "'nand.erase_fails'"},
    {"EmptyListItem", "nand.bad_blocks = 1,,2\n", 1, "'nand.bad_blocks'"},
    {"NotANumber", "nand.bad_blocks = 1x\n", 1, "'1x'"},
    {"PageTooLarge", "nand.program_fails = 65536\n", 1, "page 65536 is beyond"},
    {"FlipChunk", "nand.read_flips = 5:5:1\n", 1, "chunk must be 0..3 (data) or 4"},
    {"FlipByteBeyondChunk", "nand.read_flips = 5:0:1:512:0\n", 1, "byte must be 0..511"},
    {"FlipByteBeyondSpare", "nand.read_flips = 5:4:1:64:0\n", 1, "byte must be 0..63"},
    {"FlipBitEight", "nand.read_flips = 5:0:1:3:8\n", 1, "bit must be 0..7"},
    {"FlipByteWithoutBit", "nand.read_flips = 5:0:1:3\n", 1, "page:chunk:bits"},
    {"FlipBitsZero", "nand.read_flips = 5:0:0\n", 1, "bits must be 1 or 2"},
    {"FlipBitsThree", "nand.read_flips = 5:0:3\n", 1, "bits must be 1 or 2"},
    {"FlipBadSuffix", "nand.read_flips = 5:0:1:twice\n", 1, "page:chunk:bits"},
    {"FlipTooShort", "nand.read_flips = 5:0\n", 1, "page:chunk:bits"},
    {"PowerCutNegative", "nand.power_cut_after = -3\n", 1, "'nand.power_cut_after'"},
    {"PowerCutEmpty", "nand.power_cut_after =\n", 1, "'nand.power_cut_after'"},
    {"FullAtWriteZero", "fs.full_at_write = 0\n", 1, "'fs.full_at_write'"},
    {"ErrorAtWriteText", "fs.error_at_write = soon\n", 1, "'fs.error_at_write'"},
    {"ErrorAtReadZero", "fs.error_at_read = 0\n", 1, "'0' is not a read number (1 or more)"},
    {"RegionOutside", "gesture.region1 = 0,0,801,80\n", 1, "'gesture.region1'"},
    {"RegionInverted", "gesture.region2 = 100,0,50,80\n", 1, "left must be below right"},
    {"RegionEmpty", "gesture.region3 = 10,10,10,20\n", 1, "'gesture.region3'"},
    {"RegionThreeValues", "gesture.region1 = 0,0,80\n", 1, "'gesture.region1'"},
    {"ThresholdNegative", "gesture.threshold1 = -1\n", 1, "'gesture.threshold1'"},
    {"StoreEmpty", "store.DSK1 =\n", 1, "'store.DSK1'"},
    {"KeysAreExact", "Font = x\n", 1, "unknown key 'Font'"},
    {"BinaryGarbageIsShownSafely", std::string("\x01\x02\xff=1\n"), 1, "unknown key '\?\?\?'"},
};

class DeviceConfigBadLineTest : public testing::TestWithParam<BadLineCase> {};

TEST_P(DeviceConfigBadLineTest, NamesTheLine) {
    const BadLineCase& c = GetParam();
    try {
        ParseDeviceConfig(c.text);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line, c.line);
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceConfigBadLineTest, testing::ValuesIn(kBadLines),
                         qxtest::CaseName());

TEST(DeviceConfigFileTest, MissingFileGivesDefaults) {
    qxtest::TestDevice device;
    const DeviceConfig config = LoadDeviceConfig(device.Root() / "device.conf");
    EXPECT_TRUE(config.stores.empty());
}

TEST(DeviceConfigFileTest, ReadsTheFile) {
    qxtest::TestDevice device;
    std::ofstream(device.Root() / "device.conf") << "nand.bad_blocks = 7\n";
    EXPECT_EQ(LoadDeviceConfig(device.Root() / "device.conf").badBlocks, std::vector<uint32_t>{7});
}

TEST(DeviceConfigFileTest, UnreadableFileIsLineZero) {
    qxtest::TestDevice device;
    std::filesystem::create_directory(device.Root() / "device.conf");
    try {
        LoadDeviceConfig(device.Root() / "device.conf");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line, 0);
    }
}

// A device may never end (a FIFO waits for a writer: the upgrader's end-to-end
// runs show that one).
TEST(DeviceConfigFileTest, ADeviceIsRefused) {
    const std::filesystem::path device = "/dev/zero";
    if (!std::filesystem::exists(device)) {
        GTEST_SKIP() << "no " << device << " here";
    }
    try {
        LoadDeviceConfig(device);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line, 0);
        EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos)
            << e.what();
    }
}

TEST(DeviceConfigFileTest, CurrentConfigIsProcessWide) {
    const DeviceConfig saved = CurrentDeviceConfig();
    DeviceConfig config;
    config.font = "/tmp/font.ttf";
    SetCurrentDeviceConfig(config);
    EXPECT_EQ(CurrentDeviceConfig().font, "/tmp/font.ttf");
    SetCurrentDeviceConfig(saved);
}

} // namespace
