// samplegen's sample firmware: the same bytes every run, logos and an NK image
// the upgrader takes, and the tree written whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash/OsImageHeader.h"
#include "platform/LittleEndian.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"
#include "tests/support/host/FileSizeLimit.h"
#include "tools/samplegen/SampleFirmware.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(Samplegen, SameBytesEveryRunAndAValidHeader) {
    const auto first = samplegen::SampleFirmware();
    const auto second = samplegen::SampleFirmware();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].bytes, second[i].bytes) << first[i].path;
    }
    EXPECT_EQ(OsImageStart(samplegen::SampleNkImage()), samplegen::kSampleImageStart);
    EXPECT_EQ(samplegen::SampleNkImage().size(), samplegen::kSampleNkBytes);
}

TEST(Samplegen, LogosAre800x480SixteenBitPicturesInTwoColours) {
    const Bytes boot = samplegen::SampleLogo(samplegen::LogoKind::Boot);
    const Bytes emergency = samplegen::SampleLogo(samplegen::LogoKind::Emergency);
    for (const Bytes* bmp : {&boot, &emergency}) {
        ASSERT_GE(bmp->size(), 66u);
        EXPECT_EQ((*bmp)[0], 'B');
        EXPECT_EQ((*bmp)[1], 'M');
        EXPECT_EQ(platform::ReadLe32(bmp->data() + 2), bmp->size());
        EXPECT_EQ(platform::ReadLe32(bmp->data() + 18), 800u);
        EXPECT_EQ(platform::ReadLe32(bmp->data() + 22), 480u);
        EXPECT_EQ((*bmp)[28], 16);
        EXPECT_EQ(bmp->size(), 66u + 800 * 480 * 2);
        EXPECT_LE(bmp->size(), 0x1C0000u); // fits its region
    }
    EXPECT_NE(boot, emergency);
}

TEST(Samplegen, WritesTheTreeFwpackTakes) {
    qxtest::TempFolder dir;
    ASSERT_EQ(qxtest::ErrorOf(samplegen::WriteSampleFirmware(dir.Path())), "");
    for (const char* name : {"os/NK.NB0", "os/MBOOT.NB0", "os/BOOTLOGO.BIN", "os/EMERGENCY.BIN",
                             "os/NAND.NB0", "app/BIN/app.exe", "app/BIN/config.ini",
                             "app/DATA/maps/region1/tile.bin", "app/README.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(dir.Path() / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / fs::path(u8"app/FONT/산돌고딕M.ttf")));
    EXPECT_EQ(fs::file_size(dir.Path() / "os/NAND.NB0"), 8192u);
}

TEST(Samplegen, AFileThatCannotBeWrittenIsNeverLeftHalfWritten) {
    qxtest::TempFolder dir;
    std::string error;
    {
        const qxtest::FileSizeLimit limit(1 << 20); // the 6 MiB NK image does not fit
        error = qxtest::ErrorOf(samplegen::WriteSampleFirmware(dir.Path()));
    }
    EXPECT_NE(error.find("NK.NB0: File too large"), std::string::npos) << error;
    for (const samplegen::SampleFile& file : samplegen::SampleFirmware()) {
        const fs::path path = dir / file.path;
        if (fs::exists(path)) {
            EXPECT_EQ(fs::file_size(path), file.bytes.size()) << file.path;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "os/NK.NB0"));
    EXPECT_EQ(qxtest::TempFolder::EntriesIn(dir / "os"), 0u); // NK.NB0 is the first
}

TEST(Samplegen, AnOutputThatIsAFileIsRefused) {
    qxtest::TempFolder dir;
    const fs::path file = dir.Write("out", "keep");
    EXPECT_EQ(qxtest::ErrorOf(samplegen::WriteSampleFirmware(file)),
              file.string() + " is a file, not a folder");
    EXPECT_EQ(qxtest::TempFolder::Read(file), "keep");
}

} // namespace
