// The skin: the embedded archive's eight pictures, the objects built from them
// with their log lines, and archives with entries missing, renamed or broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/EmbeddedResources.h"
#include "tests/support/ResourceModule.h"
#include "tests/support/TestDevice.h"
#include "tests/ui/BitmapTestSupport.h"
#include "ui/ScreenLayout.h"
#include "ui/SkinImages.h"

namespace {

using bmptest::Get16;
using bmptest::Get32;
using bmptest::kUntouched;
using bmptest::TargetSurface;
using bmptest::ZipFiles;

// The order counts: it is the order of the entries in the archive and of the loader's log lines,
// and both are tested against it.
const char* const kEntryNames[] = {"setting_update_bg2.bmp",
                                   "setting_close_bg.bmp",
                                   "setting_update_loading_pre.bmp",
                                   "mb_bg.bmp",
                                   "mb_ok_nor.bmp",
                                   "mb_ok_pre.bmp",
                                   "mb_no_nor.bmp",
                                   "mb_no_pre.bmp"};

// Registers the embedded resources again before looking, because other tests put archives of their
// own under the same id.
platform::ResourceData EmbeddedArchive() {
    qxtest::RegisterEmbeddedResources();
    return platform::FindResourceData(platform::GetModuleHandle(), SKIN_ARCHIVE_ID,
                                      platform::kResourceTypeRawData);
}

// One entry of an archive, unpacked through the skin's own lookup.
std::vector<uint8_t> Unpack(const uint8_t* archive, uint32_t size, const std::string& name) {
    // Finds the entry first, for its size and index, then unpacks into a buffer of exactly the
    // stated size. An empty result means that either step failed, so callers check the size.
    ZipEntry entry;
    int32_t index = -1;
    const std::u16string wide = platform::Utf8ToUtf16(name);
    if (FindSkinEntry(archive, size, wide.c_str(), &entry, &index) == 0) {
        return {};
    }
    std::vector<uint8_t> bytes(entry.uncompressedSize);
    if (ExtractSkinEntry(archive, size, bytes.data(), entry, index) == 0) {
        return {};
    }
    return bytes;
}

// Unpacks the pictures so that a test can change one of them and pack the set again with BuildZip.
ZipFiles EmbeddedFiles() {
    const platform::ResourceData archive = EmbeddedArchive();
    ZipFiles files;
    for (const char* name : kEntryNames) {
        files.emplace_back(name, Unpack(archive.data, archive.size, name));
    }
    return files;
}

// The controller's members that the skin fills.
struct SkinMembers {
    std::unique_ptr<CCeBitmap> background;
    std::unique_ptr<CCeBitmap> closing;
    std::unique_ptr<CCeProgressBar> bar;
    std::unique_ptr<CCeBitmap> panel;
    CCeButton ok;
    CCeButton no;
    // The unique_ptr members cannot be copied into the result, so it refers to them: the loader
    // fills these very members, which have to outlive the call.
    SkinTargets Targets() { return {background, closing, bar, panel, ok, no}; }
};

// The skin of the program's own module, or of a module with an archive of the
// test's as resource 4.
class SkinTest : public testing::Test {
protected:
    void SetUp() override { qxtest::RegisterEmbeddedResources(); }

    void UseArchive(const std::vector<uint8_t>& archive) {
        module_.reset(); // (on the host, the program's own archive comes back first)
        module_ = std::make_unique<qxtest::ResourceModule>(std::vector<qxtest::TestResource>{
            {SKIN_ARCHIVE_ID, platform::kResourceTypeRawData, archive}});
        ASSERT_NE(module_->Handle(), nullptr);
    }
    platform::ModuleHandle Module() const {
        return module_ ? module_->Handle() : platform::GetModuleHandle();
    }
    void Load() { LoadSkinImages(Module(), back.Dc(), skin.Targets()); }

    // The skin's own lines, without the other layers' ones.
    std::vector<std::string> SkinLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : capture.Lines()) {
            // rfind with position 0 can match only at the start of the line, so this tests for a
            // prefix.
            if (line.rfind("Image file", 0) == 0 || line.rfind("Unzip ImageFile", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before the skin and so destroyed after it, since the buttons keep drawing into this
    // surface's context.
    TargetSurface back; // the dialog's back buffer
    SkinMembers skin;
    qxtest::DebugCapture capture;

private:
    std::unique_ptr<qxtest::ResourceModule> module_;
};

// ---------------------------------------------------------------- the embedded pictures

struct EntryFormat {
    const char* name;
    int32_t width, height;
    uint16_t bitsPerPixel;
    uint32_t colorsUsed;
    uint32_t headerSize;
    uint32_t pixelOffset;
    uint32_t unpackedSize;
};

// Cases print as their names.
void PrintTo(const EntryFormat& c, std::ostream* os) {
    *os << c.name;
}

class EmbeddedEntry : public testing::TestWithParam<EntryFormat> {};

TEST_P(EmbeddedEntry, HasTheLayoutsFormat) {
    const EntryFormat& f = GetParam();
    const platform::ResourceData archive = EmbeddedArchive();
    ASSERT_NE(archive.data, nullptr);
    const std::vector<uint8_t> bmp = Unpack(archive.data, archive.size, f.name);
    ASSERT_EQ(bmp.size(), f.unpackedSize);
    // Fields are read at their fixed places in a bitmap file: the "BM" mark at 0, the file size at
    // 2, the pixel offset at 10, and from 14 on the info header with width at 18, height at 22 and
    // depth at 28.
    EXPECT_EQ(Get16(bmp, 0), 0x4D42);
    EXPECT_EQ(Get32(bmp, 2), f.unpackedSize);
    EXPECT_EQ(Get32(bmp, 10), f.pixelOffset);
    EXPECT_EQ(Get32(bmp, 14), f.headerSize);
    EXPECT_EQ(int32_t(Get32(bmp, 18)), f.width);
    EXPECT_EQ(int32_t(Get32(bmp, 22)), f.height); // positive: bottom-up
    EXPECT_EQ(Get16(bmp, 28), f.bitsPerPixel);
    EXPECT_EQ(Get32(bmp, 46), f.colorsUsed);
    // With a 56-byte header the masks are part of the header and start at 14 + 40 = 54: red,
    // green, blue and then alpha, which is 0. The pixels follow at 14 + 56 = 70.
    if (f.bitsPerPixel == 16) {
        EXPECT_EQ(Get32(bmp, 30), 3u); // bit fields
        EXPECT_EQ(Get32(bmp, 54), 0xF800u);
        EXPECT_EQ(Get32(bmp, 58), 0x07E0u);
        EXPECT_EQ(Get32(bmp, 62), 0x001Fu);
        EXPECT_EQ(Get32(bmp, 66), 0u);
    }
}

// The numbers depend on each other. A palette of 255 entries ends at 54 + 255 * 4 = 1074, the
// pixel offset; with 235 entries it is 994. The unpacked size is the offset plus the padded rows
// plus 2 bytes: for the bar 70 + 1124 * 30 + 2 = 33792, for a button 70 + 236 * 55 + 2 = 13052. A
// picture with another size or palette needs all of them changed together.
INSTANTIATE_TEST_SUITE_P(
    Skin, EmbeddedEntry,
    testing::Values(EntryFormat{"setting_update_bg2.bmp", 800, 480, 8, 255, 40, 1074, 385076},
                    EntryFormat{"setting_close_bg.bmp", 800, 480, 8, 235, 40, 994, 384996},
                    EntryFormat{"setting_update_loading_pre.bmp", 561, 30, 16, 0, 56, 70, 33792},
                    EntryFormat{"mb_bg.bmp", 480, 272, 16, 0, 56, 70, 261192},
                    EntryFormat{"mb_ok_nor.bmp", 118, 55, 16, 0, 56, 70, 13052},
                    EntryFormat{"mb_ok_pre.bmp", 118, 55, 16, 0, 56, 70, 13052},
                    EntryFormat{"mb_no_nor.bmp", 118, 55, 16, 0, 56, 70, 13052},
                    EntryFormat{"mb_no_pre.bmp", 118, 55, 16, 0, 56, 70, 13052}),
    [](const testing::TestParamInfo<EntryFormat>& row) {
        // Test names may not contain dots, so the ending is cut off and the underscores go too:
        // "mb_ok_nor.bmp" becomes "mboknor".
        std::string name = row.param.name;
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name;
    });

TEST(EmbeddedSkin, PanelIsMagentaOnlyOutsideItsRoundedFrame) {
    const platform::ResourceData archive = EmbeddedArchive();
    const std::vector<uint8_t> bmp = Unpack(archive.data, archive.size, "mb_bg.bmp");
    // Also keeps the reads below in range: the furthest word, at (479, 0), ends at byte 261190.
    ASSERT_EQ(bmp.size(), 261192u);
    auto word = [&](int32_t x, int32_t y) { // picture coordinates, top row 0
        // Rows are 480 * 2 = 960 bytes, already a multiple of 4, and stored bottom-up, so y = 0 is
        // found at 70 + 271 * 960. The word 0xF81F is magenta at 5-6-5.
        return Get16(bmp, 70 + size_t(271 - y) * 960 + size_t(x) * 2);
    };
    // The four corner pixels are the key colour; the middles of the edges are frame.
    EXPECT_EQ(word(0, 0), 0xF81F);
    EXPECT_EQ(word(479, 0), 0xF81F);
    EXPECT_EQ(word(0, 271), 0xF81F);
    EXPECT_EQ(word(479, 271), 0xF81F);
    EXPECT_NE(word(240, 0), 0xF81F);
    EXPECT_NE(word(0, 136), 0xF81F);
    EXPECT_NE(word(479, 136), 0xF81F);
    EXPECT_NE(word(240, 271), 0xF81F);
    for (int32_t y = 0; y < 272; ++y) {
        for (int32_t x = 0; x < 480; ++x) {
            // Only the four 16 x 16 corner squares may hold the key colour. Magenta elsewhere
            // would be left out by the transparent copy and show as a hole in the panel.
            const bool nearCorner = (x < 16 || x >= 464) && (y < 16 || y >= 256);
            if (!nearCorner && word(x, y) == 0xF81F) {
                FAIL() << "magenta inside the frame at " << x << "," << y;
            }
        }
    }
}

// The message panel is drawn over the background at a fixed place. Where a
// line of text or a picture of the background crosses one of its edges, the
// panel shows it cut in half; along every edge the background must therefore
// be its smooth backdrop. The progress trough is the bar's own rectangle, wider
// than the panel by design, and is left out.
TEST(EmbeddedSkin, TheMessagePanelCoversWholeLinesOfTheBackgroundOrNone) {
    const platform::ResourceData archive = EmbeddedArchive();
    const std::vector<uint8_t> bmp = Unpack(archive.data, archive.size, "setting_update_bg2.bmp");
    ASSERT_GT(bmp.size(), 54u);
    ASSERT_EQ(Get16(bmp, 28), 8); // 8-bit: a palette index a pixel, rows bottom-up
    const uint32_t pixels = Get32(bmp, 10);
    // Makes sure that the whole 800 x 480 picture is there before pixels are looked up in it by
    // computed offsets.
    ASSERT_GE(bmp.size(), pixels + 800u * 480u);
    // Turns a pixel into a brightness from 0 to 255 by way of the palette, which starts at 54 with
    // 4 bytes an entry. Red counts 3, green 6 and blue 1 out of 10.
    auto luminance = [&](int32_t x, int32_t y) {
        const uint8_t index = bmp[pixels + size_t(479 - y) * 800 + size_t(x)];
        const size_t entry = 54 + size_t{index} * 4; // blue, green, red
        return (bmp[entry + 2] * 3 + bmp[entry + 1] * 6 + bmp[entry]) / 10;
    };
    constexpr int kBackdropStep = 24; // the gradient and its dithering change by less
    const platform::Rect panel = rcMessagePanel;
    // Adds 8 rows above and below the bar, so the rim around the trough is left out as well: with
    // the bar on rows 297 to 326 this skips 289 to 334.
    const auto inTrough = [](int32_t y) {
        return y >= rcProgressBar.top - 8 && y < rcProgressBar.bottom + 8;
    };
    // Each edge just inside and just outside the panel.
    for (const int32_t y : {panel.top - 1, panel.top, panel.bottom - 1, panel.bottom}) {
        for (int32_t x = panel.left + 1; x < panel.right; ++x) {
            ASSERT_LE(std::abs(luminance(x, y) - luminance(x - 1, y)), kBackdropStep)
                << "something drawn crosses the panel's " << (y < 240 ? "top" : "bottom")
                << " edge at x " << x << ", y " << y;
        }
    }
    for (const int32_t x : {panel.left - 1, panel.left, panel.right - 1, panel.right}) {
        for (int32_t y = panel.top + 1; y < panel.bottom; ++y) {
            // Both pixels of the pair must lie outside the trough; otherwise the step into or out
            // of it would count as a jump.
            if (inTrough(y) || inTrough(y - 1)) {
                continue;
            }
            ASSERT_LE(std::abs(luminance(x, y) - luminance(x, y - 1)), kBackdropStep)
                << "something drawn crosses the panel's " << (x < 400 ? "left" : "right")
                << " edge at x " << x << ", y " << y;
        }
    }
}

TEST(EmbeddedSkin, ArchiveHoldsEightDeflatedFilesAndNoFolders) {
    const platform::ResourceData archive = EmbeddedArchive();
    ZipArchivePtr zip(ZipArchive::OpenFromMemory(archive.data, archive.size, nullptr));
    ASSERT_TRUE(zip);
    ZipEntry summary;
    // Index -1 asks for a summary instead of an entry, and the summary's index field holds the
    // number of entries.
    ASSERT_EQ(ZipArchive::GetEntry(zip.get(), -1, &summary), ZipStatus::Ok);
    EXPECT_EQ(summary.index, 8);
    for (int32_t i = 0; i < 8; ++i) {
        ZipEntry entry;
        ASSERT_EQ(ZipArchive::GetEntry(zip.get(), i, &entry), ZipStatus::Ok);
        EXPECT_EQ(platform::Utf16ToUtf8(entry.name), kEntryNames[i]);
        // A file that was stored without compression would have equal sizes.
        EXPECT_LT(entry.compressedSize, entry.uncompressedSize);
    }
}

// ---------------------------------------------------------------- building the skin

TEST_F(SkinTest, BuildsAllEightWithTheirLinesInOrder) {
    Load();
    // These stop the test on failure because the checks below go through the pointers.
    ASSERT_TRUE(skin.background && skin.background->IsLoaded());
    ASSERT_TRUE(skin.closing && skin.closing->IsLoaded());
    ASSERT_TRUE(skin.bar && skin.bar->IsLoaded());
    ASSERT_TRUE(skin.panel && skin.panel->IsLoaded());
    EXPECT_TRUE(skin.ok.IsCreated());
    EXPECT_TRUE(skin.no.IsCreated());
    EXPECT_EQ(skin.background->width, 800);
    EXPECT_EQ(skin.closing->height, 480);
    EXPECT_EQ(skin.bar->width, 561);
    EXPECT_EQ(skin.panel->width, 480);
    EXPECT_EQ(skin.panel->height, 272);

    // The first picture has a line of its own without a file name, so the loop over the names
    // starts at 1. For each picture the line about finding it comes before the one about unpacking
    // it.
    std::vector<std::string> expected = {"Image file Finded", "Unzip ImageFile Success"};
    for (size_t i = 1; i < std::size(kEntryNames); ++i) {
        expected.push_back(std::string("Image file : ") + kEntryNames[i]);
        expected.push_back("Unzip ImageFile Success");
    }
    EXPECT_EQ(SkinLines(), expected);
}

TEST_F(SkinTest, ButtonsAreDrawnIntoTheBackBufferDarkThenBlueWhenPressed) {
    Load();
    // Creating the buttons showed their normal look in the back buffer.
    const uint32_t normal = back.Pixel(284, 322);
    EXPECT_NE(normal, kUntouched);
    // Takes the brightest of the three channels, so the normal look must be dark in all of them.
    EXPECT_LT(std::max({normal >> 16 & 0xFF, normal >> 8 & 0xFF, normal & 0xFF}), 0x70u);
    EXPECT_NE(back.Pixel(452, 322), kUntouched);

    // The press redraws the same point in the back buffer; blue must then lead red by more than
    // 0x40. The values are compared as signed numbers.
    ASSERT_EQ(skin.ok.HitTest(300, 320, HIT_DOWN), 1);
    const uint32_t pressed = back.Pixel(284, 322);
    EXPECT_GT(int(pressed & 0xFF), int(pressed >> 16 & 0xFF) + 0x40);
}

TEST_F(SkinTest, PanelCornersAreLeftOutWhenDrawnTransparently) {
    Load();
    ASSERT_TRUE(skin.panel);
    TargetSurface screen;
    // The panel covers (180, 104) to (659, 375). The first four points are its corners; (182, 105)
    // is picture point (2, 1), still outside the rounded frame.
    ASSERT_NE(skin.panel->DrawTransparent(screen.Dc(), rcMessagePanel), 0);
    for (auto [x, y] : {std::pair{180, 104}, {659, 104}, {180, 375}, {659, 375}, {182, 105}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(screen.Pixel(x, y), kUntouched);
    }
    // These points belong to the panel and must be painted, but not in the key colour. (196, 120)
    // is picture point (16, 16), the first one diagonally past the corner square.
    for (auto [x, y] :
         {std::pair{420, 104}, {180, 240}, {659, 240}, {420, 375}, {420, 240}, {196, 120}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_NE(screen.Pixel(x, y), kUntouched);
        EXPECT_NE(screen.Pixel(x, y), 0xFF00FFu);
    }
    EXPECT_EQ(screen.Pixel(179, 240), kUntouched);
    EXPECT_EQ(screen.Pixel(660, 240), kUntouched);
}

TEST_F(SkinTest, ProgressTroughLiesUnderTheBarsRectangle) {
    Load();
    ASSERT_TRUE(skin.background && skin.bar);
    TargetSurface screen;
    // Only the background is drawn, without the panel, so the trough can be looked at directly.
    skin.background->Draw(screen.Dc(), rcBackground);
    // The sum of the three channels, from 0 to 765; the limit 0x60 below is thus an average of 32
    // a channel.
    auto brightness = [&](int32_t x, int32_t y) {
        const uint32_t p = screen.Pixel(x, y);
        return int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
    };
    // Dark inside the trough, up to its four edges.
    for (auto [x, y] : {std::pair{120, 297}, {680, 297}, {120, 326}, {680, 326}, {400, 311}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_LT(brightness(x, y), 0x60);
    }
    // A lighter rim a little outside it all round.
    for (auto [x, y] : {std::pair{117, 311}, {683, 311}, {400, 294}, {400, 329}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_GT(brightness(x, y), brightness(400, 311) + 0x40);
    }
    // The full bar covers the trough and nothing else.
    skin.bar->Draw(screen.Dc(), 100);
    EXPECT_GT(brightness(120, 311), 0x180);
    EXPECT_GT(brightness(680, 311), 0x180);
    // Columns 119 and 681 stay dark, so the bar paints nothing beyond its rectangle and a thin
    // dark line remains between it and the lighter rim.
    EXPECT_LT(brightness(119, 311), 0x60);
    EXPECT_LT(brightness(681, 311), 0x60);
}

// ---------------------------------------------------------------- other archives

ZipFiles Without(ZipFiles files, const std::string& name) {
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const auto& file) { return file.first == name; }),
                files.end());
    return files;
}

// Renames a file, gives it other bytes, or both; its place in the list stays the same. Empty bytes
// mean that the contents are kept, so this cannot make an empty file. To change only the contents,
// pass the same name twice.
ZipFiles Replaced(ZipFiles files, const std::string& name, const std::string& newName,
                  std::vector<uint8_t> bytes = {}) {
    for (auto& file : files) {
        if (file.first == name) {
            file.first = newName;
            if (!bytes.empty()) {
                file.second = std::move(bytes);
            }
        }
    }
    return files;
}

// The loader still asks for the name in small letters, so the lookup has to ignore case.
TEST_F(SkinTest, CapitalLetterEntryNameIsStillFound) {
    UseArchive(bmptest::BuildZip(Replaced(EmbeddedFiles(), "mb_bg.bmp", "MB_BG.BMP")));
    Load();
    ASSERT_TRUE(skin.panel);
    EXPECT_TRUE(skin.panel->IsLoaded());
    EXPECT_EQ(skin.panel->width, 480);
}

// A button needs both images; with one missing it is not created at all. The normal image alone is
// therefore not drawn, and a press inside the rectangle is no hit.
TEST_F(SkinTest, MissingPressedImageSkipsOnlyThatButton) {
    UseArchive(bmptest::BuildZip(Without(EmbeddedFiles(), "mb_ok_pre.bmp")));
    Load();
    EXPECT_FALSE(skin.ok.IsCreated());
    EXPECT_TRUE(skin.no.IsCreated());
    EXPECT_TRUE(skin.panel && skin.panel->IsLoaded());
    EXPECT_EQ(back.Pixel(300, 320), kUntouched);
    EXPECT_EQ(skin.ok.HitTest(300, 320, HIT_DOWN), 0);
}

TEST_F(SkinTest, MissingNormalImageSkipsThatButtonAndItsPressedLookup) {
    UseArchive(bmptest::BuildZip(Without(EmbeddedFiles(), "mb_no_nor.bmp")));
    Load();
    EXPECT_FALSE(skin.no.IsCreated());
    EXPECT_TRUE(skin.ok.IsCreated());
    EXPECT_TRUE(skin.background && skin.closing && skin.bar && skin.panel);
    const std::vector<std::string> lines = SkinLines();
    // Without the normal image the pressed one is not even looked for, and a missing entry logs no
    // line. The last line therefore belongs to the button before it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Image file : mb_no_pre.bmp"), 0);
    EXPECT_EQ(lines.back(), "Unzip ImageFile Success"); // after mb_ok_pre.bmp
}

// The entry unpacks well but is no bitmap, so the object is made and stays unloaded. A missing
// entry leaves no object, which is why users of the skin have to check both the pointer and
// IsLoaded().
TEST_F(SkinTest, BrokenPictureLeavesAnEmptyObject) {
    const std::vector<uint8_t> junk(5000, 0x5A);
    UseArchive(bmptest::BuildZip(Replaced(EmbeddedFiles(), "mb_bg.bmp", "mb_bg.bmp", junk)));
    Load();
    ASSERT_TRUE(skin.panel);
    EXPECT_FALSE(skin.panel->IsLoaded());
    EXPECT_TRUE(capture.Contains("Not a bitmap file"));
    EXPECT_TRUE(skin.ok.IsCreated()); // loading went on
}

TEST_F(SkinTest, OversizedEntryIsSkipped) {
    // 17 MiB of zeros deflate to a few kilobytes; no picture of ours is that large.
    const std::vector<uint8_t> huge(17u * 1024 * 1024, 0);
    UseArchive(bmptest::BuildZip(
        Replaced(EmbeddedFiles(), "setting_update_bg2.bmp", "setting_update_bg2.bmp", huge)));
    Load();
    // An oversized entry counts as missing: there is no object, not even an empty one.
    EXPECT_FALSE(skin.background);
    EXPECT_TRUE(skin.closing && skin.closing->IsLoaded());
    const std::vector<std::string> lines = SkinLines();
    ASSERT_GE(lines.size(), 2u);
    // The entry was found, yet no line about unpacking follows; the next line is already about the
    // second picture.
    EXPECT_EQ(lines[0], "Image file Finded");
    EXPECT_EQ(lines[1], "Image file : setting_close_bg.bmp");
}

TEST_F(SkinTest, NoArchiveBuildsNothing) {
    for (const std::vector<uint8_t>& archive :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(3000, 0xA5),
          std::vector<uint8_t>{'P', 'K', 5, 6, 0, 0}}) {
        SkinMembers members;
        UseArchive(archive);
        LoadSkinImages(Module(), back.Dc(), members.Targets());
        EXPECT_FALSE(members.background || members.closing || members.bar || members.panel);
        EXPECT_FALSE(members.ok.IsCreated() || members.no.IsCreated());
    }
    EXPECT_TRUE(SkinLines().empty());
}

TEST(SkinEntry, LookupsRefuseMissingArguments) {
    ZipEntry entry;
    int32_t index = 0;
    // The size is not zero here, so it is the null pointer that has to be noticed.
    EXPECT_EQ(FindSkinEntry(nullptr, 100, u"mb_bg.bmp", &entry, &index), 0);
    const platform::ResourceData archive = EmbeddedArchive();
    EXPECT_EQ(FindSkinEntry(archive.data, archive.size, u"missing.bmp", &entry, &index), 0);
    // Mixed case finds mb_ok_nor.bmp, the fifth name in kEntryNames and thus index 4.
    ASSERT_EQ(FindSkinEntry(archive.data, archive.size, u"Mb_Ok_Nor.BMP", &entry, &index), 1);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(entry.uncompressedSize, 13052u);
    // Entry and index are valid from the lookup above; only the missing output buffer makes this
    // fail.
    EXPECT_EQ(ExtractSkinEntry(archive.data, archive.size, nullptr, entry, index), 0);
}

} // namespace
