// Font files: the family name read from a file's name table, and device.conf's
// `font` file drawing all text, on every back end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/FontFile.h"
#include "platform/sim/InputFile.h"
#include "tests/support/PixelReader.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFonts = "/usr/share/fonts/truetype/nanum/";

void PutBe16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void PutBe32(Bytes& b, uint32_t v) {
    PutBe16(b, static_cast<uint16_t>(v >> 16));
    PutBe16(b, static_cast<uint16_t>(v));
}

struct NameRecord {
    uint16_t platform, encoding, language, name;
    std::u16string text;
};

// A font file of one table, "name", holding `records`; `tag` its first four bytes.
Bytes FontWithNames(const std::vector<NameRecord>& records, uint32_t tag = 0x00010000) {
    Bytes file;
    PutBe32(file, tag);
    PutBe16(file, 1); // tables
    PutBe16(file, 16);
    PutBe16(file, 0);
    PutBe16(file, 0);
    PutBe32(file, 0x6E616D65); // "name"
    PutBe32(file, 0);          // checksum, not read
    PutBe32(file, 12 + 16);    // the table's offset
    PutBe32(file, 0);          // its length, not read
    PutBe16(file, 0);          // format
    PutBe16(file, static_cast<uint16_t>(records.size()));
    PutBe16(file, static_cast<uint16_t>(6 + 12 * records.size())); // the strings' offset
    Bytes strings;
    for (const NameRecord& r : records) {
        PutBe16(file, r.platform);
        PutBe16(file, r.encoding);
        PutBe16(file, r.language);
        PutBe16(file, r.name);
        PutBe16(file, static_cast<uint16_t>(2 * r.text.size()));
        PutBe16(file, static_cast<uint16_t>(strings.size()));
        for (char16_t c : r.text) {
            PutBe16(strings, c);
        }
    }
    file.insert(file.end(), strings.begin(), strings.end());
    return file;
}

// A collection whose first font is `font`.
Bytes Collection(const Bytes& font) {
    Bytes file;
    PutBe32(file, 0x74746366); // "ttcf"
    PutBe32(file, 0x00010000);
    PutBe32(file, 1);  // fonts
    PutBe32(file, 16); // the first font's offset
    Bytes moved = font;
    moved[12 + 8 + 3] = static_cast<uint8_t>(moved[12 + 8 + 3] + 16); // its name table moves too
    file.insert(file.end(), moved.begin(), moved.end());
    return file;
}

const NameRecord kEnglish{3, 1, 0x0409, 1, u"Sample Sans"};
const NameRecord kKorean{3, 1, 0x0412, 1, u"샘플"};
const NameRecord kMacFamily{1, 0, 0, 1, u"Mac Only"};
const NameRecord kEnglishStyle{3, 1, 0x0409, 2, u"Regular"};

struct NameCase {
    const char* name;
    Bytes file;
    std::optional<std::u16string> family;
};

class FontFamilyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FontFamilyNameTest, ReadsTheWindowsFamily) {
    EXPECT_EQ(platform::sim::FontFamilyName(GetParam().file), GetParam().family);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontFamilyNameTest,
    ::testing::Values(
        NameCase{"UsEnglishPreferred", FontWithNames({kKorean, kEnglishStyle, kEnglish}),
                 u"Sample Sans"},
        NameCase{"AnyWindowsLanguage", FontWithNames({kMacFamily, kKorean}), u"샘플"},
        NameCase{"OpenTypeOutlines", FontWithNames({kEnglish}, 0x4F54544F), u"Sample Sans"},
        NameCase{"FirstFontOfACollection", Collection(FontWithNames({kEnglish})), u"Sample Sans"},
        NameCase{"OnlyAMacRecord", FontWithNames({kMacFamily}), std::nullopt},
        NameCase{"NotAFont", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        NameCase{"Empty", Bytes{}, std::nullopt}),
    qxtest::CaseName());

// Cut anywhere, or with any byte of its directory and name table damaged, a
// file gives a name or none, and reads nothing outside itself.
TEST(FontFamilyName, DamagedFilesAreReadWithinTheirBytes) {
    const Bytes whole = FontWithNames({kKorean, kEnglish});
    for (size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_NE(platform::sim::FontFamilyName(cut), u"Sample Sans") << "cut at " << size;
    }
    for (size_t at = 0; at < whole.size(); ++at) {
        Bytes damaged = whole;
        damaged[at] = 0xFF;
        platform::sim::FontFamilyName(damaged); // must not read past the end
    }
}

TEST(FontFamilyName, ReadsAnInstalledFont) {
    const std::string file = kFonts + "NanumMyeongjo.ttf";
    const platform::ErrorOr<Bytes> bytes = platform::sim::ReadFileBytes(file);
    if (!bytes) {
        GTEST_SKIP() << file << " is not installed";
    }
    EXPECT_EQ(platform::sim::FontFamilyName(bytes.Value()), u"NanumMyeongjo");
}

// Draws a sample with the face `face` and device.conf's `font` set to `file`.
std::vector<uint32_t> Drawn(const char16_t* face, const std::string& file) {
    using namespace platform;
    const sim::DeviceConfig saved = sim::CurrentDeviceConfig();
    sim::DeviceConfig config = saved;
    config.font = file;
    sim::SetCurrentDeviceConfig(config);

    const BitmapInfo info = qxtest::BottomUp32(160, 40);
    void* bits = nullptr;
    BitmapHandle bitmap = CreateDIBSection(nullptr, &info, kDibRgbColors, &bits, nullptr, 0);
    DcHandle dc = CreateCompatibleDC(nullptr);
    GdiHandle previousBitmap = SelectObject(dc, bitmap);
    LogFont description;
    description.height = -24;
    description.weight = 400;
    std::char_traits<char16_t>::copy(description.faceName, face,
                                     std::char_traits<char16_t>::length(face) + 1);
    FontHandle font = CreateFontIndirect(description);
    GdiHandle previousFont = SelectObject(dc, font);
    SetBkMode(dc, kBkTransparent);
    SetTextColor(dc, 0x00FFFFFF);
    Rect area{0, 0, 160, 40};
    DrawText(dc, u"가나 Wi", -1, &area, 0);
    const std::vector<uint32_t> pixels = qxtest::ReadPixels(dc, {0, 0, 160, 40});

    SelectObject(dc, previousFont);
    DeleteObject(font);
    SelectObject(dc, previousBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    sim::SetCurrentDeviceConfig(saved);
    return pixels;
}

TEST(ConfiguredFontFile, DrawsAllTextWithItsFace) {
    const std::string myeongjo = kFonts + "NanumMyeongjo.ttf";
    if (!std::filesystem::exists(myeongjo)) {
        GTEST_SKIP() << myeongjo << " is not installed";
    }
    const std::vector<uint32_t> configured = Drawn(u"NanumGothic", myeongjo);
    EXPECT_EQ(configured, Drawn(u"NanumMyeongjo", ""));
    EXPECT_NE(configured, Drawn(u"NanumGothic", ""));
}

TEST(ConfiguredFontFile, AFileThatIsNoFontLeavesTheSystemsFonts) {
    EXPECT_EQ(Drawn(u"NanumGothic", "/nonexistent/font-file.ttf"), Drawn(u"NanumGothic", ""));
}

TEST(ConfiguredFontFile, ARelativeNameIsTakenFromTheDeviceFolder) {
    const std::string myeongjo = kFonts + "NanumMyeongjo.ttf";
    if (!std::filesystem::exists(myeongjo)) {
        GTEST_SKIP() << myeongjo << " is not installed";
    }
    qxtest::TestDevice device;
    std::filesystem::create_directories(device.Root() / "fonts");
    std::filesystem::copy_file(myeongjo, device.Root() / "fonts" / "device.ttf");
    EXPECT_EQ(Drawn(u"NanumGothic", "fonts/device.ttf"), Drawn(u"NanumMyeongjo", ""));
}

TEST(ConfiguredFontFile, AnUnusableFileIsReportedOnce) {
    qxtest::DebugCapture debug;
    Drawn(u"NanumGothic", "/nonexistent/reported.ttf");
    Drawn(u"NanumMyeongjo", "/nonexistent/reported.ttf");
    size_t reports = 0;
    for (const std::string& line : debug.Lines()) {
        reports +=
            line.find("font file /nonexistent/reported.ttf cannot be read") != std::string::npos;
    }
    EXPECT_EQ(reports, 1u);
}

struct FontPathCase {
    const char* name;
    friend void PrintTo(const FontPathCase& c, std::ostream* os) { *os << c.name; }
    std::string setting;
    bool belowTheDevice; // else as it stands
};

class ConfiguredFontPath : public ::testing::TestWithParam<FontPathCase> {};

TEST_P(ConfiguredFontPath, IsTheDeviceFoldersOrTheSystems) {
    const FontPathCase& c = GetParam();
    qxtest::TestDevice device;
    const platform::sim::DeviceConfig saved = platform::sim::CurrentDeviceConfig();
    platform::sim::DeviceConfig config = saved;
    config.font = c.setting;
    platform::sim::SetCurrentDeviceConfig(config);
    const std::filesystem::path file = platform::sim::ConfiguredFontFile();
    platform::sim::SetCurrentDeviceConfig(saved);
    EXPECT_EQ(file, c.belowTheDevice ? platform::sim::DeviceRoot() / c.setting
                                     : std::filesystem::path(c.setting));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfiguredFontPath,
    ::testing::Values(FontPathCase{"Unset", "", false},
                      FontPathCase{"Relative", "fonts/device.ttf", true},
                      FontPathCase{"FromTheRoot", "/usr/share/fonts/truetype/nanum/x.ttf", false}),
    qxtest::CaseName());

} // namespace
