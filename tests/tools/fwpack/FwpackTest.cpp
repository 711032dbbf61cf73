// The package builder and checker behind `fwpack build` and `fwpack info`.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "archive/ZipDirectoryEnd.h"
#include "package/PackageHeader.h"
#include "platform/sim/DebugLines.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/Portable.h"
#include "tests/support/ProgramPrefix.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"
#include "tests/tools/fwpack/FwpackTestSupport.h"
#include "tools/common/BmpFile.h"
#include "tools/common/Lcg.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/PackageInspector.h"

namespace {

namespace fs = std::filesystem;
using namespace ziptest;
using fwpacktest::FwpackCommand;
using fwpacktest::FwpackFolders;
using fwpacktest::Loader;
using fwpacktest::NkImage;

fwpack::PackageInput SampleInput() {
    fwpack::PackageInput input;
    input.osImages["NK.NB0"] = NkImage(70000);
    input.osImages["bootlogo.bin"] = PatternData(5000, 12);
    input.appFiles["BIN/app.exe"] = PatternData(3000, 13);
    input.appFiles["README.txt"] = Bytes("readme\n");
    input.appDirectories = {"BIN"};
    input.osVersion = u"1.0.7";
    return input;
}

PackageHeader HeaderOf(const std::vector<uint8_t>& package) {
    PackageHeader header;
    std::copy(package.begin(), package.begin() + PackageHeader::kSize, header.bytes);
    return header;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t size) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(offset),
                                bytes.begin() + static_cast<ptrdiff_t>(offset + size));
}

bool HasProblem(const fwpack::PackageReport& report, const std::string& text) {
    for (const std::string& problem : report.problems) {
        if (problem.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(FwpackBuild, LaysOutTheHeaderAndBothArchives) {
    const std::vector<uint8_t> package = fwpack::BuildPackage(SampleInput());
    const PackageHeader header = HeaderOf(package);
    EXPECT_TRUE(header.MagicValid());
    EXPECT_EQ(header.bytes[24], 0x00);
    EXPECT_EQ(header.bytes[25], 0x09);
    EXPECT_EQ(header.FlashArchiveOffset(), 128u);
    EXPECT_EQ(header.AppArchiveOffset(), 128u + header.FlashArchiveSize());
    EXPECT_EQ(header.AppArchiveOffset() + header.AppArchiveSize(), package.size());
    EXPECT_EQ(header.OsVersion(), u"1.0.7");
    EXPECT_EQ(ComputeUpdateKind(header), 3u);
    for (size_t at = PackageHeader::kSize; at < 128; ++at) {
        EXPECT_EQ(package[at], 0) << at;
    }
}

TEST(FwpackBuild, TheDeviceReaderExtractsWhatWentIn) {
    const fwpack::PackageInput input = SampleInput();
    const std::vector<uint8_t> package = fwpack::BuildPackage(input);
    const PackageHeader header = HeaderOf(package);
    OpenZip os(Slice(package, header.FlashArchiveOffset(), header.FlashArchiveSize()));
    ASSERT_TRUE(os);
    int32_t index = -1;
    ASSERT_EQ(ZipArchive::FindEntry(os.get(), u"FLASH DATA/NK.NB0", false, &index, nullptr),
              ZipStatus::Ok);
    EXPECT_EQ(ExtractInPieces(os.get(), index, 0x4000).data, input.osImages.at("NK.NB0"));
    ASSERT_EQ(ZipArchive::FindEntry(os.get(), u"FLASH DATA/BOOTLOGO.BIN", false, &index, nullptr),
              ZipStatus::Ok);
    OpenZip app(Slice(package, header.AppArchiveOffset(), header.AppArchiveSize()));
    ASSERT_TRUE(app);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(app.get(), 0, &record), ZipStatus::Ok);
    EXPECT_EQ(std::u16string(record.name), u"Application Data/BIN/");
    EXPECT_EQ(record.attributes & 0x10, 0x10u);
    ASSERT_EQ(
        ZipArchive::FindEntry(app.get(), u"Application Data/BIN/app.exe", false, &index, nullptr),
        ZipStatus::Ok);
    EXPECT_EQ(ExtractInPieces(app.get(), index, 0x4000).data, input.appFiles.at("BIN/app.exe"));
}

// Archives whose entry count does not fit the end record's 16 bits (65,535
// stands for "see the zip64 end record") get the zip64 end records, and the
// device's reader reaches every entry of them.
struct EntryCountCase {
    const char* name;
    uint32_t entries;
    bool zip64;
};

const EntryCountCase kEntryCounts[] = {
    {"OneBelowTheEndRecordsLimit", 65534, false},
    {"AtTheEndRecordsLimit", 65535, true},
    {"BeyondTheEndRecordsLimit", 65536, true},
};

class FwpackEntryCount : public testing::TestWithParam<EntryCountCase> {};

TEST_P(FwpackEntryCount, EveryEntryIsCountedAndRead) {
    const uint32_t count = GetParam().entries;
    std::vector<fwpack::ZipInput> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        entries[i].name = "n/" + std::to_string(i);
        entries[i].data = {static_cast<uint8_t>(i)};
        entries[i].method = fwpack::ZipMethod::Stored;
    }
    const std::vector<uint8_t> zip = fwpack::BuildZip(entries);
    const std::optional<ZipDirectoryEnd> end = FindZipDirectoryEnd(zip);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->zip64, GetParam().zip64);
    EXPECT_EQ(end->entries, count);

    OpenZip open(zip);
    ASSERT_TRUE(open);
    ZipEntry record;
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), -1, &record), ZipStatus::Ok);
    EXPECT_EQ(record.index, static_cast<int32_t>(count));
    const int32_t last = static_cast<int32_t>(count - 1);
    ASSERT_EQ(ZipArchive::GetEntry(open.get(), last, &record), ZipStatus::Ok);
    EXPECT_EQ(Utf8Name(record), "n/" + std::to_string(last));
    EXPECT_EQ(ExtractInPieces(open.get(), last, 16).data,
              std::vector<uint8_t>{static_cast<uint8_t>(last)});
}

INSTANTIATE_TEST_SUITE_P(Fwpack, FwpackEntryCount, testing::ValuesIn(kEntryCounts),
                         qxtest::CaseName());

// The types of a raw deflate stream's blocks in order (0: stored), read from
// each block's header where inflate stops at the block boundaries.
std::vector<int> DeflateBlockTypes(const std::vector<uint8_t>& stream) {
    z_stream inflater{};
    EXPECT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
    inflater.next_in = const_cast<Bytef*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    std::vector<uint8_t> out(1 << 16);
    std::vector<int> types;
    bool atBoundary = true;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (atBoundary) {
            // The header's bits follow the ones the last block used.
            const int used = inflater.data_type & 7; // bits of next_in[-1] not taken
            uint32_t bits = used != 0 ? inflater.next_in[-1] >> (8 - used) : 0;
            bits |= uint32_t{inflater.avail_in > 0 ? inflater.next_in[0] : uint8_t{0}} << used;
            types.push_back(static_cast<int>((bits >> 1) & 3u));
        }
        inflater.next_out = out.data();
        inflater.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&inflater, Z_BLOCK);
        atBoundary = (inflater.data_type & 128) != 0;
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&inflater);
    return types;
}

// Text and bytes without pattern in turns, 8 KiB each: the latter go into
// stored blocks, which the device copies instead of decoding byte by byte
// (zlib alone would code them with the text in shared blocks).
TEST(FwpackBuild, StoresTheIncompressibleStretchesOfAnEntry) {
    constexpr size_t kStretch = 8 * 1024;
    const std::string line = "Kernel Driver Registry \\Windows\\ .dll Device Shell 0x8000\r\n";
    std::vector<uint8_t> text;
    while (text.size() < kStretch) {
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(kStretch);
    std::vector<uint8_t> data;
    for (uint32_t turn = 0; turn < 4; ++turn) {
        const std::vector<uint8_t> noise = tools::LcgBytes(kStretch, 3 + turn);
        data.insert(data.end(), text.begin(), text.end());
        data.insert(data.end(), noise.begin(), noise.end());
    }
    fwpack::ZipInput input;
    input.name = "FLASH DATA/NK.NB0";
    input.data = data;
    const std::vector<uint8_t> zip = fwpack::BuildZip({input});
    const auto span = fwpack::FindEntryData(zip, input.name);
    ASSERT_TRUE(span.has_value());
    const std::vector<int> types = DeflateBlockTypes(Slice(zip, span->offset, span->size));
    EXPECT_GE(std::count(types.begin(), types.end(), 0), 4);
    EXPECT_NE(types.front(), 0);
    EXPECT_LT(span->size, 4 * kStretch + 1024);
    OpenZip archive(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(ExtractInPieces(archive.get(), 0, 0x4000).data, data);
}

TEST(FwpackBuild, IsDeterministic) {
    EXPECT_EQ(fwpack::BuildPackage(SampleInput()), fwpack::BuildPackage(SampleInput()));
    fwpack::PackageInput later = SampleInput();
    later.time = fwpack::DosTimeFromUnix(1300000000);
    EXPECT_NE(fwpack::BuildPackage(later), fwpack::BuildPackage(SampleInput()));
}

TEST(FwpackBuild, OnlyOneArchiveLeavesTheOtherAbsent) {
    fwpack::PackageInput osOnly = SampleInput();
    osOnly.appFiles.clear();
    osOnly.appDirectories.clear();
    EXPECT_EQ(ComputeUpdateKind(HeaderOf(fwpack::BuildPackage(osOnly))), 1u);
    fwpack::PackageInput appOnly = SampleInput();
    appOnly.osImages.clear();
    const std::vector<uint8_t> package = fwpack::BuildPackage(appOnly);
    EXPECT_EQ(ComputeUpdateKind(HeaderOf(package)), 2u);
    EXPECT_EQ(HeaderOf(package).AppArchiveOffset(), 128u);
    EXPECT_TRUE(fwpack::InspectPackage(package).Sound());
}

struct BuildErrorCase {
    const char* test;
    std::function<void(fwpack::PackageInput&)> change;
};

const BuildErrorCase kBuildErrors[] = {
    {"UnknownOsImageName", [](auto& input) { input.osImages["KERNEL.BIN"] = Bytes("x"); }},
    {"OsImageInAFolder", [](auto& input) { input.osImages["sub/NK.NB0"] = Bytes("x"); }},
    {"OsImageGivenTwice", [](auto& input) { input.osImages["nk.nb0"] = Bytes("x"); }},
    {"VersionLongerThanTenCharacters", [](auto& input) { input.osVersion = u"1.2.3.4.5.6"; }},
};

class FwpackBuildError : public testing::TestWithParam<BuildErrorCase> {};

TEST_P(FwpackBuildError, IsRefused) {
    fwpack::PackageInput input = SampleInput();
    GetParam().change(input);
    EXPECT_THROW(fwpack::BuildPackage(input), fwpack::BuildError);
}

INSTANTIATE_TEST_SUITE_P(Fwpack, FwpackBuildError, testing::ValuesIn(kBuildErrors),
                         qxtest::CaseName());

// --- The flash map ---------------------------------------------------------------

// An 800 x 480 BMP of 16-bit pixels, as the logos are.
std::vector<uint8_t> LogoBitmap() {
    return tools::EncodeBmp(tools::Rgb565Form(), 800, 480, [](int32_t, int32_t) { return 0x3333; });
}

struct FlashMapCase {
    const char* name;
    std::map<std::string, std::vector<uint8_t>> images;
    const char* problem; // expected among the problems; null: the package is sound
    const char* text;    // expected in the report (a line of the flash table or a note)
};

class FwpackFlashMap : public testing::TestWithParam<FlashMapCase> {};

TEST_P(FwpackFlashMap, InfoChecksEachImageAgainstItsRegion) {
    fwpack::PackageInput input;
    input.osImages = GetParam().images;
    const fwpack::PackageReport report = fwpack::InspectPackage(fwpack::BuildPackage(input));
    const std::string text = fwpack::FormatReport(report);
    if (GetParam().problem == nullptr) {
        EXPECT_TRUE(report.Sound()) << text;
    } else {
        EXPECT_TRUE(HasProblem(report, GetParam().problem)) << text;
    }
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Fwpack, FwpackFlashMap,
    testing::Values(
        FlashMapCase{"ImagesThatFit",
                     {{"MBOOT.NB0", PatternData(204800, 1)}, {"NK.NB0", NkImage(70000)}},
                     nullptr,
                     "  MBOOT.NB0 204800 B: 100 of 128 pages, boot loader, device pages 64-191 "
                     "(blocks 1-2)\n"},
        FlashMapCase{"TheStartAddressIsShown",
                     {{"NK.NB0", NkImage(70000)}},
                     nullptr,
                     "NK.NB0 70000 B: 35 of 9216 pages, OS slot 1st or 2nd (the one the slot "
                     "record does not name), device pages 2048-11263 (blocks 32-175) or device "
                     "pages 18432-27647 (blocks 288-431); start address 0x80200000"},
        FlashMapCase{"MbootOverItsRegion",
                     {{"MBOOT.NB0", PatternData(1048576, 2)}},
                     "MBOOT.NB0: 1048576 bytes, region holds 262144",
                     "MBOOT.NB0 1048576 B: 512 of 128 pages"},
        FlashMapCase{"NkOverItsSlot",
                     {{"NK.NB0", NkImage(0x1200000 + 1)}},
                     "NK.NB0: 18874369 bytes, region holds 18874368",
                     "9217 of 9216 pages"},
        FlashMapCase{"LogoOverItsRegion",
                     {{"BOOTLOGO.BIN", PatternData(0x1C0000 + 2048, 3)}},
                     "BOOTLOGO.BIN: 1837056 bytes, region holds 1835008",
                     "boot logo, device pages 192-1087 (blocks 3-16)"},
        FlashMapCase{"BootLoaderShorterThanAPage",
                     {{"MBOOT.NB0", PatternData(2047, 7)}},
                     "MBOOT.NB0: 2047 bytes, fewer than the 2048 an image of its region needs; the "
                     "device refuses it before erasing anything",
                     "MBOOT.NB0 2047 B: 1 of 128 pages"},
        FlashMapCase{"EmptyLogo",
                     {{"EMERGENCY.BIN", {}}},
                     "EMERGENCY.BIN: 0 bytes, fewer than the 1 an image of its region needs",
                     "EMERGENCY.BIN 0 B: 0 of 896 pages"},
        FlashMapCase{"NkHeaderRecordBeyondTheImage",
                     {{"NK.NB0", NkImage(4096, 0x10000)}},
                     "NK.NB0: the header record at offset 0x10000 (the u32 at byte 72) is not "
                     "inside the image",
                     "NK.NB0 4096 B: 2 of 9216 pages"},
        FlashMapCase{"NkTooShortForItsHeader",
                     {{"NK.NB0", PatternData(40, 4)}},
                     "NK.NB0: the header record offset (the u32 at byte 72) is not inside",
                     "NK.NB0 40 B: 1 of 9216 pages"},
        FlashMapCase{"ALogoThatIsNoBitmapIsAWarning",
                     {{"EMERGENCY.BIN", PatternData(5000, 5)}},
                     nullptr,
                     "note: EMERGENCY.BIN: not a bitmap the device can draw (Not a bitmap file)"},
        FlashMapCase{"ABitmapLogoIsFine",
                     {{"BOOTLOGO.BIN", LogoBitmap()}},
                     nullptr,
                     "BOOTLOGO.BIN 768066 B: 376 of 896 pages"},
        FlashMapCase{"TheBootPageImageIsNotProgrammed",
                     {{"NAND.NB0", PatternData(8192, 6)}},
                     nullptr,
                     "NAND.NB0 8192 B: block 0: the boot page step rewrites page 0 as it was"}),
    qxtest::CaseName());

// --- Host folders --------------------------------------------------------------------

TEST_F(FwpackFolders, ImageNamesAreMatchedIgnoringCaseAndStoredUpperCase) {
    const auto images = fwpack::LoadOsImages(root_ / "os");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.at("NK.NB0"), NkImage(4096));
    EXPECT_EQ(Text(images.at("MBOOT.NB0")), Loader());
}

TEST_F(FwpackFolders, TheApplicationTreeKeepsFoldersAndFiles) {
    fwpack::PackageInput input;
    fwpack::LoadAppTree(root_ / "app", input);
    EXPECT_EQ(input.appDirectories, std::vector<std::string>{"FONT"});
    EXPECT_EQ(input.appFiles.size(), 2u);
    EXPECT_EQ(Text(input.appFiles.at("FONT/font.ttf")), "font");
}

TEST_F(FwpackFolders, AnUnknownImageOrAMissingFolderIsAnError) {
    Write("os/notes.txt", "?");
    EXPECT_THROW(fwpack::LoadOsImages(root_ / "os"), fwpack::BuildError);
    EXPECT_THROW(fwpack::LoadOsImages(root_ / "missing"), fwpack::BuildError);
    fwpack::PackageInput input;
    EXPECT_THROW(fwpack::LoadAppTree(root_ / "missing", input), fwpack::BuildError);
}

// --- Inspection ----------------------------------------------------------------------

TEST(FwpackInfo, ASoundPackageListsEverythingAndPasses) {
    const fwpack::PackageReport report =
        fwpack::InspectPackage(fwpack::BuildPackage(SampleInput()));
    EXPECT_TRUE(report.Sound()) << fwpack::FormatReport(report);
    EXPECT_EQ(report.osVersion, u"1.0.7");
    EXPECT_EQ(report.updateKind, 3u);
    ASSERT_EQ(report.os.entries.size(), 2u);
    EXPECT_EQ(report.os.entries[0].name, "FLASH DATA/NK.NB0");
    EXPECT_EQ(report.os.entries[1].name, "FLASH DATA/BOOTLOGO.BIN");
    EXPECT_EQ(report.os.entries[0].uncompressedSize, 70000u);
    EXPECT_EQ(report.os.entries[0].crc, crc32(0, NkImage(70000).data(), 70000));
    ASSERT_EQ(report.app.entries.size(), 3u);
    const std::string text = fwpack::FormatReport(report);
    EXPECT_NE(text.find("verdict: sound"), std::string::npos);
    EXPECT_NE(text.find("Application Data/BIN/app.exe"), std::string::npos);
}

// One byte changed inside the stored data of the NK image.
std::vector<uint8_t> PackageWithFlippedImageByte(bool compressible) {
    fwpack::PackageInput input = SampleInput();
    if (!compressible) {
        std::vector<uint8_t> noise(50000);
        uint32_t state = 5;
        for (uint8_t& b : noise) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        input.osImages["NK.NB0"] = noise;
    }
    std::vector<uint8_t> package = fwpack::BuildPackage(input);
    const PackageHeader header = HeaderOf(package);
    const std::vector<uint8_t> os =
        Slice(package, header.FlashArchiveOffset(), header.FlashArchiveSize());
    const auto span = fwpack::FindEntryData(os, "FLASH DATA/NK.NB0");
    package[header.FlashArchiveOffset() + span->offset + span->size / 2] ^= 0x40;
    return package;
}

TEST(FwpackInfo, AFlippedByteInAStoredImageIsACrcMismatch) {
    const fwpack::PackageReport report = fwpack::InspectPackage(PackageWithFlippedImageByte(false));
    EXPECT_FALSE(report.Sound());
    EXPECT_TRUE(HasProblem(report, "OS archive entry 'FLASH DATA/NK.NB0': CRC mismatch"))
        << fwpack::FormatReport(report);
}

TEST(FwpackInfo, AFlippedByteInADeflatedImageNamesTheEntry) {
    const fwpack::PackageReport report = fwpack::InspectPackage(PackageWithFlippedImageByte(true));
    EXPECT_FALSE(report.Sound());
    EXPECT_TRUE(HasProblem(report, "OS archive entry 'FLASH DATA/NK.NB0': "))
        << fwpack::FormatReport(report);
    EXPECT_NE(fwpack::FormatReport(report).find("verdict: damaged"), std::string::npos);
}

struct HeaderDamageCase {
    const char* test;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* problem;
};

void Poke64(std::vector<uint8_t>& package, uint32_t at, uint64_t value) {
    tools::Put32(package, at, static_cast<uint32_t>(value));
    tools::Put32(package, size_t{at} + 4, static_cast<uint32_t>(value >> 32));
}

const HeaderDamageCase kHeaderDamage[] = {
    {"AppOffsetBeyondTheEnd",
     [](auto& p) { Poke64(p, PackageHeader::kAppOffsetAt, p.size() + 10); },
     "application archive (offset"},
    {"OsSizeBeyondTheEnd", [](auto& p) { Poke64(p, PackageHeader::kFlashSizeAt, p.size()); },
     "lies beyond the end of the file"},
    {"OsOffsetHighWord",
     [](auto& p) { Poke64(p, PackageHeader::kFlashOffsetAt, (uint64_t{1} << 32) | 128); },
     "non-zero high word"},
    {"AppSizeHighWord", [](auto& p) { p[PackageHeader::kAppSizeAt + 4] = 1; },
     "size has a non-zero high word"},
    {"OsOffsetIntoTheHeader", [](auto& p) { Poke64(p, PackageHeader::kFlashOffsetAt, 10); },
     "overlaps the 78-byte header"},
    {"OsOffsetMisplaced", [](auto& p) { Poke64(p, PackageHeader::kFlashOffsetAt, 129); },
     "does not open as a zip archive"},
    {"Magic", [](auto& p) { p[3] = 'x'; }, "magic"},
    {"TruncatedHeader", [](auto& p) { p.resize(40); }, "fewer than the 78-byte header"},
    {"NothingPresent",
     [](auto& p) {
         Poke64(p, PackageHeader::kFlashSizeAt, 22);
         Poke64(p, PackageHeader::kAppSizeAt, 0);
     },
     "neither archive is present"},
};

class FwpackInfoHeader : public testing::TestWithParam<HeaderDamageCase> {};

TEST_P(FwpackInfoHeader, ReportsWhatAndWhere) {
    std::vector<uint8_t> package = fwpack::BuildPackage(SampleInput());
    GetParam().damage(package);
    const fwpack::PackageReport report = fwpack::InspectPackage(package);
    EXPECT_FALSE(report.Sound());
    EXPECT_TRUE(HasProblem(report, GetParam().problem)) << fwpack::FormatReport(report);
}

INSTANTIATE_TEST_SUITE_P(Fwpack, FwpackInfoHeader, testing::ValuesIn(kHeaderDamage),
                         qxtest::CaseName());

TEST(FwpackInfo, TheFirstTwoArchiveBytesAreNotReliedUpon) {
    std::vector<uint8_t> package = fwpack::BuildPackage(SampleInput());
    const PackageHeader header = HeaderOf(package);
    package[header.FlashArchiveOffset()] = 0;
    package[header.FlashArchiveOffset() + 1] = 0;
    EXPECT_TRUE(fwpack::InspectPackage(package).Sound());
}

TEST(FwpackInfo, AnUnknownOsEntryNameFailsTheCheck) {
    fwpack::PackageInput input = SampleInput();
    input.rawOsArchive =
        fwpack::BuildZip({Entry("FLASH DATA/NK.NB0", "kernel"),
                          Entry("FLASH DATA/KERNEL.BIN", "other"), Entry("FLASH DATA/", "")});
    const fwpack::PackageReport report = fwpack::InspectPackage(fwpack::BuildPackage(input));
    EXPECT_TRUE(
        HasProblem(report, "OS archive entry 'FLASH DATA/KERNEL.BIN': not a known OS image"))
        << fwpack::FormatReport(report);
    EXPECT_TRUE(HasProblem(report, "OS archive entry 'FLASH DATA/': not a known OS image"));
    EXPECT_FALSE(HasProblem(report, "'FLASH DATA/NK.NB0'"));
}

// A name with a line end or a terminal's escape sequence in it cannot fake a
// line of the listing or clear the screen.
TEST(FwpackInfo, ControlCharactersInNamesAreShownEscaped) {
    fwpack::PackageInput input = SampleInput();
    input.rawAppArchive = fwpack::BuildZip(
        {Entry("Application Data/a\x1B[2J.txt", "a"), Entry("README\nverdict: sound", "r")});
    input.rawOsArchive = fwpack::BuildZip({Entry("FLASH DATA/NK.NB0\r", "x")});
    const std::string text =
        fwpack::FormatReport(fwpack::InspectPackage(fwpack::BuildPackage(input)));
    EXPECT_NE(text.find("  Application Data/a\\x1B[2J.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("problem: application archive entry 'Application Data/a\\x1B[2J.txt': "
                        "its name holds the control character \\x1B"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("problem: OS archive entry 'FLASH DATA/NK.NB0\\x0D': not a known"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(FwpackInfo, ApplicationEntriesOutsideTheFolderAreNotedNotFailed) {
    fwpack::PackageInput input = SampleInput();
    input.rawAppArchive =
        fwpack::BuildZip({Entry("Application Data/a.txt", "a"), Entry("README", "r")});
    const fwpack::PackageReport report = fwpack::InspectPackage(fwpack::BuildPackage(input));
    EXPECT_TRUE(report.Sound()) << fwpack::FormatReport(report);
    const auto readme = std::find_if(report.notes.begin(), report.notes.end(), [](const auto& n) {
        return n.find("application archive entry 'README'") != std::string::npos;
    });
    EXPECT_NE(readme, report.notes.end()) << fwpack::FormatReport(report);
}

// The logo check reads the loader's debug lines; standard error is left as the
// program had it (a quiet program stays quiet).
TEST(FwpackInfo, CheckingALogoKeepsTheDebugOutputSetting) {
    fwpack::PackageInput input;
    input.osImages["BOOTLOGO.BIN"] = PatternData(5000, 7);
    const std::vector<uint8_t> package = fwpack::BuildPackage(input);
    for (const bool toStderr : {false, true}) {
        platform::sim::SetDebugToStderr(toStderr);
        EXPECT_FALSE(fwpack::InspectPackage(package).placements.empty());
        EXPECT_EQ(platform::sim::SetDebugToStderr(true), toStderr);
    }
}

TEST(FwpackInfo, AnOsArchiveWithoutEntriesFails) {
    fwpack::PackageInput input = SampleInput();
    // 23 bytes of an empty archive with a one-byte comment: present, no entries.
    std::vector<uint8_t> empty = fwpack::BuildZip({});
    empty.push_back('c');
    empty[20] = 1;
    input.rawOsArchive = empty;
    const fwpack::PackageReport report = fwpack::InspectPackage(fwpack::BuildPackage(input));
    EXPECT_TRUE(HasProblem(report, "OS archive: has no entries")) << fwpack::FormatReport(report);
}

// --- The command -----------------------------------------------------------------------

TEST_F(FwpackCommand, BuildThenInfoIsSound) {
    std::string output;
    ASSERT_EQ(Run("build -o " + Quoted("p.fwd") + " --os " + Quoted("os") + " --app " +
                      Quoted("app") + " --os-version 2.0",
                  &output),
              0)
        << output;
    ASSERT_EQ(Run("info " + Quoted("p.fwd"), &output), 0) << output;
    EXPECT_NE(output.find("FLASH DATA/NK.NB0"), std::string::npos);
    EXPECT_NE(output.find("OS version: 2.0"), std::string::npos);
    EXPECT_NE(output.find("verdict: sound"), std::string::npos);
}

TEST_F(FwpackCommand, InfoOnADamagedPackageFailsAndSaysWhere) {
    std::vector<uint8_t> package = PackageWithFlippedImageByte(false);
    std::ofstream(root_ / "bad.fwd", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    std::string output;
    EXPECT_EQ(Run("info " + Quoted("bad.fwd"), &output), 1);
    EXPECT_NE(output.find("OS archive entry 'FLASH DATA/NK.NB0': CRC mismatch"), std::string::npos)
        << output;
}

TEST_F(FwpackCommand, BadCommandLinesAreExplained) {
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    Write("os/KERNEL.BIN", "?");
    fs::create_directories(root_ / "os2");
    fs::create_directories(root_ / "empty");
    Write("os2/nk.nb0", "kernel");
    fs::create_directories(root_ / "big");
    Write("big/MBOOT.NB0", std::string(1 << 20, 'm'));
    fs::create_directories(root_ / "blank");
    Write("blank/BOOTLOGO.BIN", "");
    const Case cases[] = {
        {"build -o " + Quoted("x.fwd") + " --os " + Quoted("os"), 1,
         "unknown OS image name 'KERNEL.BIN'"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("nope"), 1, "does not exist"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --os-version 12345678901", 2,
         "OS version text '12345678901' has 11 UTF-16 units; the header holds 10"},
        // Six characters, five of them outside the basic plane: two units each.
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") +
             " --os-version \"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0"
             "\x9F\x98\x80"
             "6\"",
         2, "has 11 UTF-16 units; the header holds 10"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --os-version \"v\xff\"", 2,
         "is not UTF-8"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --time 0", 2,
         "--time '0' is outside the range of a zip entry's time stamp: 315532800 (1980-01-01 "
         "00:00:00 UTC) to 4354819199 (2107-12-31 23:59:59 UTC)"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --time 4354819200", 2,
         "is outside the range"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --time 99999999999999999999",
         2, "--time takes seconds since 1970 or 'now'"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --time 4354819199", 0,
         "x.fwd"},
        {"build --app " + Quoted("app"), 2, "needs -o FILE"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("app") + " --time soon", 2, "--time"},
        {"frobnicate", 2, "unknown command"},
        {"--help", 0, "fwpack build -o FILE"},
        {"build --help", 0, "--os-version TEXT"},
        {"info --help", 0, "extracts every"},
        {"info " + Quoted(""), 1, "is a folder, not a file"},
        {"info " + Quoted("none.fwd"), 1, "none.fwd: No such file or directory"},
        {"build -o " + Quoted("x.fwd") + " --os " + Quoted("os2/nk.nb0"), 1,
         "is a file, not a folder"},
        {"build -o " + Quoted("os2/nk.nb0") + " --os " + Quoted("os2"), 1,
         "is one of the OS images; write the package elsewhere"},
        {"build -o " + Quoted("x.fwd") + " --app " + Quoted("empty"), 1,
         "application folder " + (root_ / "empty").string() + " is empty"},
        {"build -o " + Quoted("") + " --app " + Quoted("app"), 1, "it is a folder, not a file"},
        {"build -o " + Quoted("x.fwd") + " --os " + Quoted("big"), 1,
         "MBOOT.NB0: 1048576 bytes, region holds 262144"},
        {"build -o " + Quoted("x.fwd") + " --os " + Quoted("blank"), 1,
         "BOOTLOGO.BIN: 0 bytes, fewer than the 1 an image of its region needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string output;
        EXPECT_EQ(Run(c.arguments, &output), c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

// A device of the host given as the package.
TEST_F(FwpackCommand, APackageThatIsADeviceIsRefused) {
    std::string output;
    EXPECT_EQ(Run("info /dev/zero", &output), 1);
    EXPECT_NE(output.find("/dev/zero is not a regular file"), std::string::npos) << output;
}

// --- Archives made elsewhere ------------------------------------------------------

class FwpackWrappedArchives : public FwpackCommand {
protected:
    void WriteZip(const std::string& relative, const std::vector<fwpack::ZipInput>& entries) {
        const std::vector<uint8_t> zip = fwpack::BuildZip(entries);
        Write(relative, std::string(zip.begin(), zip.end()));
    }
    void SetUp() override {
        FwpackCommand::SetUp();
        const std::vector<uint8_t> nk = NkImage(4096);
        // Names as other tools write them: the image in lower case, stored, a
        // folder entry for the application prefix itself.
        fwpack::ZipInput kernel;
        kernel.name = "FLASH DATA/nk.nb0";
        kernel.data = nk;
        kernel.method = fwpack::ZipMethod::Stored;
        WriteZip("os.zip", {kernel, Entry("FLASH DATA/MBOOT.NB0", Loader())});
        WriteZip("app.zip", {Entry("Application Data/", ""), Entry("Application Data/BIN/", ""),
                             Entry("Application Data/BIN/app.exe", "program")});
    }
};

// The archive's bytes where the header says it lies, and the package sound.
TEST_F(FwpackWrappedArchives, AreStoredUnchangedBesideEitherForm) {
    struct Case {
        const char* name;
        std::string sources;
        const char* osZip;  // the file expected as the OS archive, or null
        const char* appZip; // likewise for the application archive
    };
    const Case cases[] = {
        {"BothArchives", "--os-zip " + Quoted("os.zip") + " --app-zip " + Quoted("app.zip"),
         "os.zip", "app.zip"},
        {"OsArchiveAndAppFolder", "--os-zip " + Quoted("os.zip") + " --app " + Quoted("app"),
         "os.zip", nullptr},
        {"OsFolderAndAppArchive", "--os " + Quoted("os") + " --app-zip " + Quoted("app.zip"),
         nullptr, "app.zip"},
        {"AppArchiveAlone", "--app-zip " + Quoted("app.zip"), nullptr, "app.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        ASSERT_EQ(Run("build -o " + Quoted("p.fwd") + " " + c.sources, &output), 0) << output;
        const std::string text = qxtest::TempFolder::Read(root_ / "p.fwd");
        const std::vector<uint8_t> package(text.begin(), text.end());
        const PackageHeader header = HeaderOf(package);
        EXPECT_EQ(header.FlashArchiveOffset(), 128u);
        EXPECT_EQ(header.AppArchiveOffset(), 128u + header.FlashArchiveSize());
        if (c.osZip != nullptr) {
            EXPECT_EQ(Text(Slice(package, header.FlashArchiveOffset(), header.FlashArchiveSize())),
                      qxtest::TempFolder::Read(root_ / c.osZip));
        }
        if (c.appZip != nullptr) {
            EXPECT_EQ(Text(Slice(package, header.AppArchiveOffset(), header.AppArchiveSize())),
                      qxtest::TempFolder::Read(root_ / c.appZip));
        }
        EXPECT_EQ(Run("info " + Quoted("p.fwd"), &output), 0) << output;
    }
}

// Each refused as info would judge the package, and no package written.
TEST_F(FwpackWrappedArchives, ThatInfoWouldNotCallSoundAreRefused) {
    fwpack::ZipInput badCrc = Entry("FLASH DATA/NK.NB0", "kernel");
    badCrc.crcOverride = 0x12345678;
    WriteZip("bad-crc.zip", {badCrc});
    WriteZip("unknown.zip", {Entry("FLASH DATA/KERNEL.BIN", "other")});
    WriteZip("folder.zip", {Entry("FLASH DATA/", ""), Entry("FLASH DATA/MBOOT.NB0", "loader")});
    WriteZip("twice.zip",
             {Entry("FLASH DATA/MBOOT.NB0", "loader"), Entry("flash data/mboot.nb0", "short")});
    WriteZip("empty.zip", {});
    Write("text.zip", "this is not a zip archive at all");
    struct Case {
        const char* name;
        std::string arguments; // after "build -o p.fwd"
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"CrcMismatch", "--os-zip " + Quoted("bad-crc.zip"), 1,
         "OS archive entry 'FLASH DATA/NK.NB0': CRC mismatch"},
        {"UnknownImage", "--os-zip " + Quoted("unknown.zip"), 1,
         "'FLASH DATA/KERNEL.BIN': not a known OS image name"},
        {"FolderEntryInTheOsArchive", "--os-zip " + Quoted("folder.zip"), 1,
         "'FLASH DATA/': not a known OS image name"},
        {"TwoEntriesOfOneImage", "--os-zip " + Quoted("twice.zip"), 1,
         "'flash data/mboot.nb0': a second entry for MBOOT.NB0 after 'FLASH DATA/MBOOT.NB0'"},
        {"EmptyArchive", "--app-zip " + Quoted("empty.zip"), 1,
         "no more than an empty zip archive (22): the device would take it as absent"},
        {"NotAZipArchive", "--app-zip " + Quoted("text.zip"), 1, "does not open as a zip archive"},
        {"MissingArchive", "--app-zip " + Quoted("none.zip"), 1, "none.zip"},
        {"FolderAndArchiveForOs", "--os " + Quoted("os") + " --os-zip " + Quoted("os.zip"), 2,
         "give --os DIR or --os-zip FILE, not both"},
        {"FolderAndArchiveForApp", "--app " + Quoted("app") + " --app-zip " + Quoted("app.zip"), 2,
         "give --app DIR or --app-zip FILE, not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(Run("build -o " + Quoted("p.fwd") + " " + c.arguments, &output), c.status)
            << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(root_ / "p.fwd"));
    }
}

TEST_F(FwpackWrappedArchives, TheArchiveIsNotTheOutput) {
    const std::string before = qxtest::TempFolder::Read(root_ / "app.zip");
    std::string output;
    EXPECT_EQ(Run("build -o " + Quoted("app.zip") + " --app-zip " + Quoted("app.zip"), &output), 1);
    EXPECT_NE(output.find("is the archive to wrap"), std::string::npos) << output;
    EXPECT_EQ(qxtest::TempFolder::Read(root_ / "app.zip"), before);
}

// The installer's plan judges the tree: what the device would not install, or
// would install under another name, refuses the build with the plan's reason.
struct RefusedTreeCase {
    const char* name;
    std::vector<std::string> files; // below the application folder
    std::string message;
};

// Cases print as their names.
void PrintTo(const RefusedTreeCase& c, std::ostream* os) {
    *os << c.name;
}

class FwpackRefusedTree : public FwpackCommand,
                          public testing::WithParamInterface<RefusedTreeCase> {};

TEST_P(FwpackRefusedTree, IsRefusedWithThePlansReason) {
    const RefusedTreeCase& c = GetParam();
    const fs::path tree = root_ / c.name;
    for (const std::string& file : c.files) {
        fs::create_directories((tree / file).parent_path());
        std::ofstream(tree / file) << file;
    }
    std::string output;
    EXPECT_EQ(Run("build -o " + Quoted("x.fwd") + " --app " + Quoted(c.name), &output), 1);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(root_ / "x.fwd"));
}

std::string SixLevelsOfFiftyCharacters() {
    std::string deep = "deep";
    for (int level = 0; level < 6; ++level) {
        deep += "/" + std::string(50, static_cast<char>('a' + level));
    }
    return deep + "/f.txt";
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FwpackRefusedTree,
    testing::Values(
        RefusedTreeCase{"SixLevelsOfFiftyCharacters",
                        {SixLevelsOfFiftyCharacters()},
                        "its stored name has 328 bytes; the device's zip reader keeps the first "
                        "259"},
        RefusedTreeCase{"TwoNamesDifferingInCase",
                        {"cfg.ini", "CFG.INI"},
                        "it names the same file as entry 'Application Data/CFG.INI' (the device "
                        "ignores the case of letters)"},
        RefusedTreeCase{"AColon", {"a:b.txt"}, "'Application Data/a:b.txt': its name holds ':'"}),
    qxtest::CaseName());

TEST_F(FwpackCommand, APackageWrittenIntoTheAppFolderDoesNotPackItself) {
    const std::string build =
        "build -o " + Quoted("app/pkg.fwd") + " --os " + Quoted("os") + " --app " + Quoted("app");
    std::string output;
    ASSERT_EQ(Run(build, &output), 0) << output;
    const std::string first = qxtest::TempFolder::Read(root_ / "app/pkg.fwd");
    ASSERT_EQ(Run(build, &output), 0) << output;
    EXPECT_EQ(qxtest::TempFolder::Read(root_ / "app/pkg.fwd"), first);
    ASSERT_EQ(Run("info " + Quoted("app/pkg.fwd"), &output), 0) << output;
    EXPECT_EQ(output.find("Application Data/pkg.fwd"), std::string::npos) << output;
}

} // namespace
