// The OS update from a package on the SD card to verified flash, on the
// simulated chip, with packages built by the package builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flash/RegionProgrammer.h"
#include "package/OsImageUpdate.h"
#include "platform/FileSystem.h"
#include "platform/sim/FileFaults.h"
#include "tests/package/UpgradeTestSupport.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Path below the device root at which SdCard places its packages.
constexpr char kPackageFile[] = "SD Card/VTQX40FWDATA.FWD";
// Built into the fake NK images and expected again in the boot configuration of block 0 after the
// update.
constexpr uint32_t kImageStart = 0x80030000;

// Names to look for below "NAND Flash" after a run. BOOTLOGO and EMERGENCY end in .NB0 here,
// although their archive entries end in .BIN.
const char* const kStagingNames[] = {"NAND.NB0", "MBOOT.NB0", "NK.NB0", "BOOTLOGO.NB0",
                                     "EMERGENCY.NB0"};

// The SD card as the tests fill it: packages built by the package builder, and
// the header the device check would have read.
struct SdCard {
    TestDevice& device;
    FakeContext& context;

    // Writes the file and gives the context the same header. The context is cleared first and the
    // copy is limited to the package length, so a package shorter than a header leaves zeros and
    // not remains of the one before.
    void PlacePackage(const Bytes& package) {
        device.WriteFile(kPackageFile, std::string(package.begin(), package.end()));
        std::memset(context.header.bytes, 0, PackageHeader::kSize);
        std::memcpy(context.header.bytes, package.data(),
                    std::min<size_t>(package.size(), PackageHeader::kSize));
    }
    // The regular way to a valid package: the builder makes the archive from image names and data.
    void PlaceImages(const std::map<std::string, Bytes>& images) {
        fwpack::PackageInput input;
        input.osImages = images;
        PlacePackage(fwpack::BuildPackage(input));
    }
    // Takes the entries as they are, which permits what PlaceImages cannot express: names without
    // a target, repeated names, a wrong checksum or a chosen order.
    void PlaceArchive(const std::vector<fwpack::ZipInput>& entries) {
        PlaceRawArchive(fwpack::BuildZip(entries));
    }
    // The bytes go into the package unexamined, so they need not form an archive at all.
    void PlaceRawArchive(const Bytes& archive) {
        fwpack::PackageInput input;
        input.rawOsArchive = archive;
        PlacePackage(fwpack::BuildPackage(input));
    }
};

fwpack::ZipInput Entry(const std::string& name, Bytes data) {
    fwpack::ZipInput entry;
    entry.name = name;
    entry.data = std::move(data);
    return entry;
}

class OsImageUpdateTest : public FlashFixture {
protected:
    // The segment is set anew for each call, because a run moves it on while the images are
    // programmed. Staging therefore always reports between 0 and 40, also in tests that call Run
    // more than once.
    int32_t Run() {
        context.progressStart = 0;
        context.progressEnd = 40;
        return UpdateOsImages(context);
    }

    bool StagingLeft(const char* name) { return fs::exists(device.Host(UpgraderFile(name))); }
    void ExpectNoStagingFiles() {
        for (const char* name : kStagingNames) {
            EXPECT_FALSE(StagingLeft(name)) << name;
        }
    }
    void ExpectRegion(uint32_t firstPage, uint32_t pages, const Bytes& image) {
        for (uint32_t i = 0; i < pages; ++i) {
            ASSERT_EQ(PageData(firstPage + i), ExpectedRegionPage(image, i)) << "page " << i;
        }
    }
    Bytes FirstPage(uint32_t block) { return PageData(block * kPagesPerBlock); }

    FakeContext context;
    // Holds references to the device and to the context above, so placing a package also changes
    // the header that Run hands to the step.
    SdCard card{device, context};
    DebugCapture log;
};

TEST_F(OsImageUpdateTest, FiveImagePackageOnAFreshChip) {
    // A pattern instead of an erased block, so that any byte changed outside the boot
    // configuration is noticed.
    const Bytes blockZero = PatternBytes(kPagesPerBlock * kPage, 60);
    WritePages(0, blockZero);
    const std::map<std::string, Bytes> images = {
        {"NAND.NB0", PatternBytes(8192, 61)},
        {"MBOOT.NB0", PatternBytes(0x40000, 62)},
        {"NK.NB0", FakeNkImage(0x60000 + 5, kImageStart)},
        {"BOOTLOGO.BIN", PatternBytes(0x25000, 63)},
        {"EMERGENCY.BIN", PatternBytes(0x1C0000, 64)},
    };
    card.PlaceImages(images);

    ASSERT_EQ(Run(), 1);
    EXPECT_TRUE(context.panels.empty());
    EXPECT_TRUE(log.Contains("numentries = 5"));
    size_t total = 0;
    for (const auto& [name, bytes] : images) {
        total += bytes.size();
    }
    EXPECT_TRUE(log.Contains("Image TotalSize : " + std::to_string(total)));
    // Staging fills 0..40, then the five images their segments.
    const auto segments = context.Segments();
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front(), (std::pair<int32_t, int32_t>{0, 40}));
    EXPECT_EQ(context.lastProgress, 100);

    // The three regions adjoin: 64 + 128 = 192 and 192 + 896 = 1088. An image written beyond its
    // region would therefore damage the next one.
    ExpectRegion(64, 128, images.at("MBOOT.NB0"));
    ExpectRegion(192, 896, images.at("BOOTLOGO.BIN"));
    ExpectRegion(1088, 896, images.at("EMERGENCY.BIN"));
    // On a chip without a slot record the image goes to slot "1st", and the record and checksum
    // below have to name that slot.
    ExpectRegion(kSlot1stPage, kOsPages, images.at("NK.NB0"));
    EXPECT_EQ(FirstPage(kSlotRecordBlock), SlotRecordPage(kOsSlotName1st));
    EXPECT_EQ(FirstPage(kChecksum1stBlock),
              ChecksumRecordPage(ExpectedRegionSum(images.at("NK.NB0"), kOsPages)));
    // Block 0: the four fields of the boot configuration set, all else kept.
    const Bytes expectedBlockZero = WithBootConfig(blockZero, kImageStart);
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
        ASSERT_EQ(PageData(p), Bytes(expectedBlockZero.begin() + p * kPage,
                                     expectedBlockZero.begin() + (p + 1) * kPage))
            << "block 0 page " << p;
    }
    ExpectNoStagingFiles();
    // All five staging files exist in this run, so each deletion finds its file.
    // OnlyTheBootLogoStillDeletesAllStagingFiles shows the opposite.
    EXPECT_FALSE(log.Contains("DeleteFile Failed"));

    // The next OS package goes to slot "2nd" and leaves the checksum of "1st".
    const Bytes firstChecksum = RawBlock(kChecksum1stBlock);
    // Differs from the first image in size and pattern, so the two slots cannot be mistaken for
    // each other.
    const Bytes nk2 = FakeNkImage(0x9000, kImageStart, 0x100, 65);
    card.PlaceImages({{"NK.NB0", nk2}});
    // Drops the reports of the first run, so only those of the second remain in the context.
    context.reports.clear();
    ASSERT_EQ(Run(), 1);
    ExpectRegion(kSlot2ndPage, kOsPages, nk2);
    // The record moved on to the next block; its first block is erased.
    EXPECT_EQ(FirstPage(kSlotRecordBlock + 1), SlotRecordPage(kOsSlotName2nd));
    EXPECT_EQ(FirstPage(kChecksum2ndBlock), ChecksumRecordPage(ExpectedRegionSum(nk2, kOsPages)));
    EXPECT_EQ(RawBlock(kChecksum1stBlock), firstChecksum);
    // A sample of the first 64 pages shows that slot "1st" still holds its old image, which has to
    // stay bootable while the other slot is written.
    ExpectRegion(kSlot1stPage, 64, images.at("NK.NB0"));
}

struct BrokenCase {
    const char* name;
    // Prepares the card only. It may leave it empty, as NoPackage does.
    std::function<void(SdCard&)> place;
};

class BrokenPackages : public OsImageUpdateTest,
                       public ::testing::WithParamInterface<BrokenCase> {};

// A broken package has to be recognised while it is staged. The counters prove that the chip was
// neither erased nor programmed, and the log shows that no programming step was entered.
TEST_P(BrokenPackages, FailBeforeAnythingIsProgrammed) {
    GetParam().place(card);
    // Reset after the package is placed and right before the run, so anything counted comes from
    // the update itself.
    Chip().ResetCounters();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(context.panels, std::vector<Panel>{kFileNotExistPanel});
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
    EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
    EXPECT_FALSE(log.Contains("NANDUpdate"));
    EXPECT_FALSE(log.Contains("MBOOTUpdate"));
}

// Changes the size field in the header and nothing else. The package is taken by value, so the
// caller's copy keeps its correct header.
Bytes WithArchiveSize(Bytes package, uint64_t size) {
    PackageHeader header;
    std::memcpy(header.bytes, package.data(), PackageHeader::kSize);
    header.SetFlashArchive(header.FlashArchiveOffset(), size);
    std::memcpy(package.data(), header.bytes, PackageHeader::kSize);
    return package;
}

Bytes SmallPackage() {
    fwpack::PackageInput input;
    input.osImages = {{"MBOOT.NB0", PatternBytes(5000, 66)}};
    return fwpack::BuildPackage(input);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BrokenPackages,
    ::testing::Values(
        BrokenCase{"NoPackage", [](SdCard&) {}},
        BrokenCase{"EntryOfNoTarget",
                   [](SdCard& card) {
                       card.PlaceArchive({Entry("FLASH DATA/MBOOT.NB0", PatternBytes(3000, 1)),
                                          Entry("FLASH DATA/README.TXT", Bytes(10, 'x'))});
                   }},
        BrokenCase{"FolderEntry",
                   [](SdCard& card) { card.PlaceArchive({Entry("FLASH DATA/", {})}); }},
        BrokenCase{"BinNameWithNbExtension",
                   [](SdCard& card) {
                       card.PlaceArchive({Entry("FLASH DATA/BOOTLOGO.NB0", Bytes(10, 1))});
                   }},
        BrokenCase{
            "DamagedCrcAfterAGoodEntry",
            [](SdCard& card) {
                fwpack::ZipInput nk = Entry("FLASH DATA/NK.NB0", FakeNkImage(70000, kImageStart));
                nk.crcOverride = 0x12345678;
                card.PlaceArchive({Entry("FLASH DATA/MBOOT.NB0", PatternBytes(3000, 2)), nk});
            }},
        BrokenCase{"ArchiveWithoutEntries",
                   [](SdCard& card) { card.PlaceRawArchive(fwpack::BuildZip({})); }},
        BrokenCase{"NotAnArchive",
                   [](SdCard& card) { card.PlaceRawArchive(PatternBytes(500, 3)); }},
        BrokenCase{"SizeBeyondTheFile",
                   [](SdCard& card) {
                       const Bytes package = SmallPackage();
                       card.PlacePackage(WithArchiveSize(package, package.size()));
                   }},
        BrokenCase{"SizeWithHighWord",
                   [](SdCard& card) {
                       card.PlacePackage(WithArchiveSize(SmallPackage(), uint64_t{1} << 32));
                   }},
        BrokenCase{
            "HugeSize",
            [](SdCard& card) { card.PlacePackage(WithArchiveSize(SmallPackage(), 0xFFFFFFF0u)); }},
        BrokenCase{"OffsetBeyondTheFile",
                   [](SdCard& card) {
                       Bytes package = SmallPackage();
                       PackageHeader header;
                       std::memcpy(header.bytes, package.data(), PackageHeader::kSize);
                       header.SetFlashArchive(0x7FFFFFF0u, header.FlashArchiveSize());
                       std::memcpy(package.data(), header.bytes, PackageHeader::kSize);
                       card.PlacePackage(package);
                   }},
        BrokenCase{"StagingFileCannotBeCreated",
                   [](SdCard& card) {
                       fs::create_directories(card.device.Host(UpgraderFile("MBOOT.NB0")));
                       card.PlaceImages({{"MBOOT.NB0", PatternBytes(3000, 4)}});
                   }}),
    qxtest::CaseName());

// Staging files never stay to fill the file system: a failed staging removes
// what it wrote, and the next OS step removes what a cut left (even read-only).
TEST_F(OsImageUpdateTest, NoStagingFileOutlivesAFailureOrACut) {
    fwpack::ZipInput nk = Entry("FLASH DATA/NK.NB0", FakeNkImage(70000, kImageStart));
    nk.crcOverride = 0x1;
    card.PlaceArchive({Entry("FLASH DATA/MBOOT.NB0", PatternBytes(3000, 6)), nk});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(context.panels, std::vector<Panel>{kFileNotExistPanel});
    ExpectNoStagingFiles();

    device.WriteFile(UpgraderFile("EMERGENCY.NB0"), std::string(300000, 'x'));
    device.WriteFile(UpgraderFile("MBOOT.NB0"), "old");
    platform::SetFileAttributes(kMbootStagingPath, platform::kFileAttributeReadOnly);
    card.PlaceArchive({Entry("FLASH DATA/BOOTLOGO.BIN", PatternBytes(3000, 7)), nk});
    context.panels.clear();
    EXPECT_EQ(Run(), 0);
    ExpectNoStagingFiles();
}

// A full flash file system while staging: logged as such, the failure panel,
// and nothing left behind that would keep it full.
TEST_F(OsImageUpdateTest, FullFileSystemWhileStagingIsLoggedAndCleanedUp) {
    struct Case {
        const char* name;
        platform::sim::FileFaults faults;
        const char* line;
    };
    // Sets at most one of the two faults per case; an empty argument leaves that fault off.
    auto faults = [](std::optional<uint64_t> full, std::optional<uint64_t> error) {
        platform::sim::FileFaults f;
        f.fullAtWrite = full;
        f.errorAtWrite = error;
        return f;
    };
    // Writes are counted from 1. With pieces of 16 KiB an image of 0x8000 bytes takes two writes,
    // so write 3 is the first one of the second image, when the first is already staged.
    const Case cases[] = {
        {"FullAtTheFirstWrite", faults(1, {}), "Staging failed : the flash file system is full"},
        {"FullInTheSecondImage", faults(3, {}), "Staging failed : the flash file system is full"},
        {"IoError", faults({}, 2), "Staging failed : write error 29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.PlaceImages(
            {{"MBOOT.NB0", PatternBytes(0x8000, 8)}, {"BOOTLOGO.BIN", PatternBytes(0x8000, 9)}});
        context.panels.clear();
        log.Clear();
        // Active only around the run. The package is placed before, and the faults are lifted
        // before the checks and the next case.
        platform::sim::SetFileFaults(c.faults);
        Chip().ResetCounters();
        EXPECT_EQ(Run(), 0);
        platform::sim::SetFileFaults({});
        EXPECT_EQ(context.panels, std::vector<Panel>{kFileNotExistPanel});
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_EQ(Chip().Counters().blockErases, 0u) << "nothing reached the flash";
        ExpectNoStagingFiles();
    }
}

TEST_F(OsImageUpdateTest, NamesAreUpperCasedForAsciiLettersOnly) {
    struct Case {
        const char* name;
        std::string entry;
        int32_t result;
    };
    // Letters A to Z match in either case, in the folder and in the file name. The two bytes at
    // the end of the last name are one non-ASCII letter in UTF-8; they stay as they are and match
    // no target.
    const Case cases[] = {{"LowerCase", "flash data/mboot.nb0", 1},
                          {"MixedCase", "Flash Data/Mboot.Nb0", 1},
                          {"BackslashIsNotASeparator", "FLASH DATA\\MBOOT.NB0", 0},
                          {"NonAsciiLetter", "FLASH DATA/MBOOT.NB\xC3\xB6", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.panels.clear();
        card.PlaceArchive({Entry(c.entry, PatternBytes(3000, 7))});
        EXPECT_EQ(Run(), c.result);
        if (c.result == 1) {
            // 3000 bytes are checked over the first two pages of the region.
            ExpectRegion(64, 2, PatternBytes(3000, 7));
        }
    }
}

// A 1000-byte MBOOT beside the real one, in another letter case: whichever
// came second would be programmed, so the package is refused before anything
// is staged (no piece extracted, no progress) and the boot loader stays.
TEST_F(OsImageUpdateTest, TwoEntriesOfOneImageAreRefusedBeforeStaging) {
    const Bytes loader = PatternBytes(0x30000, 8);
    card.PlaceImages({{"MBOOT.NB0", loader}});
    ASSERT_EQ(Run(), 1);
    card.PlaceArchive({Entry("FLASH DATA/MBOOT.NB0", PatternBytes(6000, 9)),
                       Entry("flash data/Mboot.nb0", PatternBytes(1000, 10))});
    context.panels.clear();
    context.reports.clear();
    Chip().ResetCounters();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(context.panels, std::vector<Panel>{kFileNotExistPanel});
    EXPECT_TRUE(log.Contains("Two entries for one image : flash data/Mboot.nb0"));
    EXPECT_TRUE(context.reports.empty());
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
    ExpectRegion(64, 128, loader);
    ExpectNoStagingFiles();
}

TEST_F(OsImageUpdateTest, OnlyTheBootLogoStillDeletesAllStagingFiles) {
    // 49152 bytes are exactly three pieces, so the end of the data coincides with the end of a
    // piece and no shorter one follows.
    const Bytes logo = PatternBytes(0x4000 * 3, 10); // a multiple of the piece size
    card.PlaceImages({{"BOOTLOGO.BIN", logo}});
    ASSERT_EQ(Run(), 1);
    ExpectRegion(192, 896, logo);
    ExpectNoStagingFiles();
    // Deletion is attempted for all five names, whatever the package held. The four that were
    // never staged log a failure, which does not change the result of the run.
    for (const char* line :
         {"DeleteFile Failed : NAND.nb0 : 2", "DeleteFile Failed : Mboot.nb0 : 2",
          "DeleteFile Failed : NK.nb0 : 2", "DeleteFile Failed : emergency.bin : 2"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    EXPECT_FALSE(log.Contains("DeleteFile Failed : bootlogo.bin"));
}

TEST_F(OsImageUpdateTest, StagingFilesGoAlsoWhenProgrammingFails) {
    platform::sim::NandFaults faults;
    // Takes a block away from the MBOOT region, which this image would otherwise need in full.
    faults.badBlocks = {1};
    InstallChip(faults);
    card.PlaceImages({{"MBOOT.NB0", PatternBytes(0x40000, 11)}}); // no longer fits
    EXPECT_EQ(Run(), 0);
    // The retry panel, not the one for a missing file: the package was valid and staged, and the
    // failure came from the flash.
    EXPECT_EQ(context.panels, std::vector<Panel>{kRetryPanel});
    ExpectNoStagingFiles();
}

struct ProgressCase {
    const char* name;
    std::vector<size_t> sizes; // of MBOOT, BOOTLOGO, EMERGENCY, in archive order
    std::vector<int32_t> staging;
    int32_t result; // the flash step refuses images too small to be one
};

class StagingProgress : public OsImageUpdateTest,
                        public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(StagingProgress, ReportsInTheFirstSegment) {
    const char* const names[] = {"FLASH DATA/MBOOT.NB0", "FLASH DATA/BOOTLOGO.BIN",
                                 "FLASH DATA/EMERGENCY.BIN"};
    std::vector<fwpack::ZipInput> entries;
    for (size_t i = 0; i < GetParam().sizes.size(); ++i) {
        entries.push_back(Entry(names[i], PatternBytes(GetParam().sizes[i], 20 + i)));
    }
    card.PlaceArchive(entries);
    ASSERT_EQ(Run(), GetParam().result);
    std::vector<int32_t> staging;
    for (const ProgressReport& report : context.reports) {
        if (report.segmentStart == 0 && report.segmentEnd == 40) {
            staging.push_back(report.percent);
        }
    }
    EXPECT_EQ(staging, GetParam().staging);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StagingProgress,
    ::testing::Values(ProgressCase{"ThreeSinglePieces", {2048, 2048, 4096}, {10, 20, 40}, 1},
                      // Pieces of 16 KiB: 2 + 1 + 1 of a 64 KiB total.
                      ProgressCase{"Pieces", {0x8000, 0x4000, 0x4000}, {10, 20, 30, 40}, 1},
                      ProgressCase{"AllEmpty", {0, 0, 0}, {40}, 0}),
    qxtest::CaseName());

} // namespace
} // namespace qxtest
