// nandtool pieces that need no chip image: argument handling, number and
// block-list parsing, the padding rule, the OS image header, and the package's
// images.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "flash/FlashMap.h"
#include "platform/LittleEndian.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"
#include "tests/tools/nandtool/NandtoolTestSupport.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/nandtool/FlashLayout.h"
#include "tools/nandtool/NandImage.h"
#include "tools/nandtool/NandtoolCli.h"
#include "tools/nandtool/NandtoolCommon.h"
#include "tools/nandtool/PackageImages.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using qxtest::Nandtool;
using qxtest::ToolRun;

struct CliCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the temporary folder
    int status;
    const char* message; // expected in the output or the error output
};

class NandtoolCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(NandtoolCli, AnswersWithStatusAndMessage) {
    qxtest::TempFolder dir;
    dir.Write("short.img", std::string(4096, '\xFF'));
    dir.Write("exists.img", std::string(10, '\xFF'));
    ASSERT_EQ(::mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "@") {
            arg = dir.Path().string();
        } else if (arg.starts_with("@")) {
            arg = (dir.Path() / arg.substr(1)).string();
        }
    }
    const ToolRun run = Nandtool(args);
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(GetParam().message), std::string::npos)
        << run.out << run.err;
    // A refused create leaves what was there.
    EXPECT_EQ(fs::file_size(dir.Path() / "exists.img"), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, NandtoolCli,
    ::testing::Values(
        CliCase{"NoCommand", {}, 2, "usage: nandtool"},
        CliCase{"Help", {"--help"}, 0, "usage: nandtool"},
        CliCase{"UnknownCommand", {"format", "@x.img"}, 2, "unknown command 'format'"},
        CliCase{"CommandHelp", {"verify", "--help"}, 0, "--package FILE"},
        CliCase{"InfoMissingImage", {"info", "@none.img"}, 2, "no NAND image at"},
        CliCase{"InfoWrongSize", {"info", "@short.img"}, 2, "has 4096 bytes"},
        CliCase{"InfoNoImage", {"info"}, 2, "no IMAGE given"},
        CliCase{"UnknownOption", {"info", "@short.img", "--fast"}, 2, "unknown option '--fast'"},
        CliCase{"ExtractWithoutOutput",
                {"extract", "@short.img", "--region", "mboot"},
                2,
                "-o FILE are needed"},
        CliCase{"ExtractBadLength",
                {"extract", "@short.img", "--region", "mboot", "-o", "@o", "--length", "12q"},
                2,
                "is not a number"},
        CliCase{"VerifyWithoutPackage", {"verify", "@short.img"}, 2, "--package FILE is needed"},
        CliCase{"VerifyMissingPackage",
                {"verify", "@short.img", "--package", "@none.fwd"},
                2,
                "none.fwd: No such file or directory"},
        CliCase{"VerifyNotAPackage",
                {"verify", "@short.img", "--package", "@exists.img"},
                2,
                "shorter than its 78-byte header"},
        CliCase{"CreateRefusesExisting", {"create", "@exists.img"}, 2, "already exists"},
        CliCase{"CreateBadBlockList",
                {"create", "@new.img", "--bad-blocks", "3,x"},
                2,
                "'x' is not a block number"},
        CliCase{"CreateBlockBeyondChip",
                {"create", "@new.img", "--bad-blocks", "1024"},
                2,
                "beyond the chip"},
        CliCase{"ALongValueIsCut",
                {"info", "@short.img", "--" + std::string(300, 'z')},
                2,
                "unknown option '--zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...'"},
        CliCase{"InfoOnAFolder", {"info", "@"}, 2, "is a folder, not a file"},
        CliCase{"InfoOnAFifo", {"info", "@fifo"}, 2, "fifo is not a regular file"},
        CliCase{"VerifyPackageIsAFolder",
                {"verify", "@short.img", "--package", "@"},
                2,
                "is a folder, not a file"},
        CliCase{"CreateIntoAFolder", {"create", "@", "--force"}, 2, "it is a folder, not a file"},
        CliCase{"CreateThatFailsKeepsTheFile",
                {"create", "@exists.img", "--force", "--factory", "--bad-blocks", "32-1023"},
                2,
                "push the old OS image past its slot"},
        CliCase{"FactoryWithBadBlockZero",
                {"create", "@new.img", "--factory", "--bad-blocks", "0"},
                2,
                "block 0"}),
    qxtest::CaseName());

TEST(NandtoolNumbers, ParsesDecimalHexAndSuffixes) {
    const struct {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {{"4096", 4096},       {"0x1000", 4096},      {"4K", 4096},
                 {"2M", 0x200000},     {"0x1B", 0x1B},        {"", std::nullopt},
                 {"0x", std::nullopt}, {"12q", std::nullopt}, {"-1", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nandtool::ParseNumber(c.text), c.value);
    }
}

TEST(NandtoolNumbers, BlockListsTakeRanges) {
    const auto blocks = nandtool::ParseBlockList("3,17,300-302", 1024);
    ASSERT_TRUE(blocks) << blocks.ErrorMessage();
    EXPECT_EQ(blocks.Value(), (std::set<uint32_t>{3, 17, 300, 301, 302}));
    EXPECT_EQ(qxtest::ErrorOf(nandtool::ParseBlockList("5-4", 1024)),
              "'5-4' is not a block number or a range like 300-302");
    EXPECT_EQ(qxtest::ErrorOf(nandtool::ParseBlockList("", 1024)), "no block numbers in ''");
}

TEST(NandtoolNumbers, BlockListsArePrintedAsRangesTheParserReadsBack) {
    const struct {
        std::set<uint32_t> blocks;
        const char* text;
    } cases[] = {{{5}, "5"},
                 {{3, 17, 300, 301, 302}, "3,17,300-302"},
                 {{32, 33}, "32-33"},
                 {{0, 2, 4, 5, 6, 1023}, "0,2,4-6,1023"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nandtool::FormatBlockList(c.blocks), c.text);
        const auto blocks = nandtool::ParseBlockList(c.text, 1024);
        ASSERT_TRUE(blocks) << blocks.ErrorMessage();
        EXPECT_EQ(blocks.Value(), c.blocks);
    }
}

TEST(NandtoolCreate, SaysWhichBadBlocksItMarkedAsRanges) {
    qxtest::TempFolder dir;
    const ToolRun run =
        Nandtool({"create", (dir.Path() / "new.img").string(), "--bad-blocks", "100-199,7,5,6"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("factory bad blocks 5-7,100-199\n"), std::string::npos) << run.out;
}

// Page `index` of a region programmed from `image`, as the programming's page
// buffer leaves it, built byte by byte.
Bytes ReferencePage(const Bytes& image, uint32_t index, uint32_t pageBytes) {
    Bytes buffer(pageBytes, 0xFF);
    size_t at = 0;
    for (uint32_t p = 0; p <= index && at < image.size(); ++p) {
        for (uint32_t i = 0; i < pageBytes && at < image.size(); ++i) {
            buffer[i] = image[at++];
        }
    }
    return buffer;
}

TEST(NandtoolPadding, PagesAfterTheImageRepeatTheLastBuffer) {
    constexpr uint32_t kPage = 2048;
    for (size_t size :
         {size_t{0}, size_t{100}, size_t{kPage}, size_t{3 * kPage + 700}, size_t{4 * kPage}}) {
        SCOPED_TRACE(size);
        Bytes image(size);
        for (size_t i = 0; i < size; ++i) {
            image[i] = static_cast<uint8_t>(i * 7 + i / kPage);
        }
        const nandtool::PaddedImage padded(image, kPage);
        Bytes page(kPage);
        for (uint32_t index = 0; index < 7; ++index) {
            padded.Page(index, page.data());
            ASSERT_EQ(page, ReferencePage(image, index, kPage)) << "page " << index;
        }
    }
}

TEST(NandtoolHeader, StartAddressOnlyFromARecordInsideTheImage) {
    const auto image = [](size_t size, uint32_t recordAt, uint32_t start) {
        Bytes bytes(size, 0);
        if (size >= 76) {
            platform::WriteLe32(bytes.data() + 72, recordAt);
        }
        if (uint64_t{recordAt} + 12 <= size) {
            platform::WriteLe32(bytes.data() + recordAt + 8, start);
        }
        return bytes;
    };
    EXPECT_EQ(OsImageStart(image(0x2000, 0x1000, 0x80200000)), 0x80200000u);
    EXPECT_EQ(OsImageStart(image(0x100C, 0x1000, 0x80200000)), 0x80200000u);
    EXPECT_EQ(OsImageStart(image(0x100B, 0x1000, 0x80200000)), std::nullopt);
    EXPECT_EQ(OsImageStart(image(0x2000, 0xFFFFFFF0, 0)), std::nullopt);
    EXPECT_EQ(OsImageStart(image(70, 0, 0)), std::nullopt);
}

// Packages as verify reads them: the images the upgrader would stage, or why it
// would stop.
TEST(NandtoolPackage, ImagesOrTheReasonTheUpgraderStops) {
    const Bytes nk(5000, 0x11);
    const auto build = [](std::vector<fwpack::ZipInput> entries) {
        fwpack::PackageInput input;
        input.rawOsArchive = fwpack::BuildZip(entries);
        return fwpack::BuildPackage(input);
    };
    const auto entry = [](const char* name, Bytes data) {
        fwpack::ZipInput input;
        input.name = name;
        input.data = std::move(data);
        return input;
    };
    const struct {
        const char* name;
        Bytes package;
        bool readable;
        uint32_t targets;
        size_t refusals;
        const char* message;
    } cases[] = {
        {"lower-case NK entry", build({entry("flash data/nk.nb0", nk)}), true, FLASH_TARGET_NK, 0,
         ""},
        {"a second entry for one image is refused",
         build({entry("FLASH DATA/NK.NB0", nk), entry("FLASH DATA/nk.NB0", Bytes(10, 1))}), true,
         FLASH_TARGET_NK, 1, "\"FLASH DATA/nk.NB0\" is a second entry for NK.NB0"},
        {"an entry that is no flash image",
         build({entry("FLASH DATA/MBOOT.NB0", nk), entry("FLASH DATA/OTHER.BIN", nk)}), true,
         FLASH_TARGET_MBOOT, 1, "is no flash image"},
        {"control characters of a name are shown escaped",
         build({entry("FLASH DATA/x\nPASS: \x1B[2J", nk)}), true, 0, 1,
         "\"FLASH DATA/x\\x0APASS: \\x1B[2J\" is no flash image"},
        {"archive cut short",
         [&] {
             Bytes p = build({entry("FLASH DATA/NK.NB0", nk)});
             p.resize(p.size() - 40);
             return p;
         }(),
         false, 0, 0, "runs past the end"},
        {"no OS archive", fwpack::BuildPackage({}), false, 0, 0, "carries no OS archive"},
    };
    qxtest::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.Path() / "p.fwd";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.package.data()),
                   static_cast<std::streamsize>(c.package.size()));
        const platform::ErrorOr<nandtool::PackageImages> read = nandtool::ReadPackageImages(path);
        ASSERT_EQ(static_cast<bool>(read), c.readable) << qxtest::ErrorOf(read);
        const nandtool::PackageImages images = read ? read.Value() : nandtool::PackageImages{};
        EXPECT_EQ(images.targets, c.targets);
        EXPECT_EQ(images.refusals.size(), c.refusals);
        const std::string said =
            qxtest::ErrorOf(read) + (images.refusals.empty() ? "" : images.refusals[0]);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        if (c.targets == FLASH_TARGET_NK) {
            EXPECT_EQ(images.images.at(FLASH_TARGET_NK), nk);
        }
    }
}

} // namespace

namespace {

// How much address space the process has mapped now (Linux); unused in the
// sanitizer builds, which skip the test that reads it.
[[maybe_unused]] uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(NandtoolPackage, AnImageThatInflatesBeyondItsRegionIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map far more address space than they use";
#else
    // 128 MiB of zeros deflate to an eighth of a megabyte; the upgrader programs only
    // the slot's 18 MiB of them.
    constexpr size_t kInflated = size_t{128} << 20;
    qxtest::TempFolder dir;
    {
        fwpack::PackageInput input;
        input.osImages["NK.NB0"] = std::vector<uint8_t>(kInflated, 0);
        const std::vector<uint8_t> package = fwpack::BuildPackage(input);
        ASSERT_LT(package.size(), 4u << 20);
        dir.Write("bomb.fwd", std::string(package.begin(), package.end()));
    }
    std::optional<platform::ErrorOr<nandtool::PackageImages>> read;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_AS, &saved);
        rlimit limit = saved;
        limit.rlim_cur = MappedBytes() + (64u << 20); // half of what the image inflates to
        ::setrlimit(RLIMIT_AS, &limit);
        read = nandtool::ReadPackageImages(dir / "bomb.fwd");
        ::setrlimit(RLIMIT_AS, &saved);
    }
    ASSERT_EQ(qxtest::ErrorOf(*read), "");
    const nandtool::PackageImages& images = read->Value();
    EXPECT_EQ(images.sizes.at(FLASH_TARGET_NK), kInflated);
    EXPECT_EQ(images.images.at(FLASH_TARGET_NK).size(), kOsSlotLength);
#endif
}

} // namespace
