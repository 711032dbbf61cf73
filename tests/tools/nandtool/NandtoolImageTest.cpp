// nandtool on real image files: an image programmed by the upgrader's own flash
// programming from a sample package, checked, damaged and read back; and a
// factory image made by `create --factory`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "flash/FlashMap.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "nand/PageLayout.h"
#include "package/OsImageUpdate.h"
#include "tests/package/UpgradeTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/Results.h"
#include "tests/support/TempFolder.h"
#include "tests/support/host/FileSizeLimit.h"
#include "tests/tools/nandtool/NandtoolTestSupport.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/nandtool/NandCreate.h"
#include "tools/nandtool/NandExtract.h"
#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandInfoText.h"
#include "tools/nandtool/NandVerify.h"
#include "tools/nandtool/NandtoolCli.h"
#include "tools/nandtool/PackageImages.h"
#include "tools/samplegen/SampleFirmware.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nandtool::ImageAccess;
using nandtool::MountedImage;

constexpr uint32_t kPagesPerBlock = 64;
constexpr uint32_t kBootLogoBadBlock = 4; // inside the boot logo (blocks 3-16)
constexpr uint32_t kOsSlotBadBlock = 40;  // inside slot "1st" (blocks 32-175)

std::unique_ptr<MountedImage> Mount(const fs::path& path, ImageAccess access) {
    platform::ErrorOr<std::unique_ptr<MountedImage>> image = MountedImage::Open(path, access);
    EXPECT_TRUE(image) << image.ErrorMessage();
    return image ? image.Release() : nullptr;
}

using qxtest::Nandtool;
using qxtest::ToolRun;

// The staging file of a target, as the test device takes its path.
std::string StagingFile(uint32_t target) {
    for (const FlashTargetEntry& entry : FlashTargets()) {
        if (entry.target == target) {
            return qxtest::TestDevice::Relative(entry.stagingPath);
        }
    }
    return {};
}

// One image for the whole suite: erased with two factory bad blocks, then
// programmed from the sample package by ProgramFlashTargets as an upgrade does.
class ProgrammedImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        device_ = new qxtest::TestDevice;
        image_ = device_->Root() / "nand.img";
        package_ = device_->Root() / "sample.fwd";

        fwpack::PackageInput input;
        for (const samplegen::SampleFile& file : samplegen::SampleFirmware()) {
            if (file.path.starts_with("os/")) {
                input.osImages[file.path.substr(3)] = file.bytes;
            }
        }
        const Bytes package = fwpack::BuildPackage(input);
        std::ofstream(package_, std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));

        std::ostringstream out;
        std::ostringstream err;
        nandtool::CreateOptions options;
        options.image = image_;
        options.badBlocks = {kBootLogoBadBlock, kOsSlotBadBlock};
        ASSERT_EQ(nandtool::CreateImage(options, out, err), 0) << err.str();

        platform::ErrorOr<nandtool::PackageImages> read = nandtool::ReadPackageImages(package_);
        ASSERT_TRUE(read) << read.ErrorMessage();
        images_ = new nandtool::PackageImages(read.Release());
        ASSERT_EQ(images_->targets, FLASH_TARGET_ALL);
        for (const auto& [target, bytes] : images_->images) {
            device_->WriteFile(StagingFile(target), std::string(bytes.begin(), bytes.end()));
        }
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        ASSERT_NE(mounted, nullptr);
        qxtest::FakeContext context;
        ASSERT_EQ(ProgramFlashTargets(context, images_->targets), 1);
        ASSERT_TRUE(context.panels.empty());
    }
    static void TearDownTestSuite() {
        delete images_;
        delete device_; // removes the image with the device folder
    }

    static const Bytes& PackageImage(uint32_t target) { return images_->images.at(target); }

    nandtool::VerifyReport Verify() {
        const auto mounted = Mount(image_, ImageAccess::ReadOnly);
        return nandtool::VerifyImage(*mounted, *images_);
    }
    nandtool::InfoReport Info() {
        const auto mounted = Mount(image_, ImageAccess::ReadOnly);
        return nandtool::InspectImage(*mounted, nandtool::ScanRange::RawArea);
    }
    // The device page that holds page `index` of a fixed region.
    uint32_t RegionDevicePage(FlashItem item, uint32_t index) {
        const auto mounted = Mount(image_, ImageAccess::ReadOnly);
        return nandtool::WalkRegion(FlashMapItem(item)).pages.at(index);
    }
    // Flips bits of a page's raw data; flipping them again undoes it.
    void FlipBits(uint32_t page, const std::vector<std::pair<uint32_t, uint32_t>>& bits) {
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        for (const auto& [byte, bit] : bits) {
            mounted->Chip().Page(page)[byte] ^= static_cast<uint8_t>(1u << bit);
        }
    }

    static qxtest::TestDevice* device_;
    static fs::path image_;
    static fs::path package_;
    static nandtool::PackageImages* images_;
};

qxtest::TestDevice* ProgrammedImage::device_ = nullptr;
fs::path ProgrammedImage::image_;
fs::path ProgrammedImage::package_;
nandtool::PackageImages* ProgrammedImage::images_ = nullptr;

TEST_F(ProgrammedImage, VerifyPassesAfterTheUpgradersProgramming) {
    const nandtool::VerifyReport report = Verify();
    EXPECT_TRUE(report.Passed()) << (report.mismatches.empty() ? "" : report.mismatches[0].text);
    std::vector<std::string> areas;
    for (const nandtool::VerifyArea& area : report.areas) {
        areas.push_back(area.name);
    }
    EXPECT_EQ(areas,
              (std::vector<std::string>{"boot loader", "boot logo", "emergency logo", "slot record",
                                        "os slot 1st", "checksum 1st", "boot configuration"}));
    const ToolRun cli = Nandtool({"verify", image_.string(), "--package", package_.string()});
    EXPECT_EQ(cli.status, 0) << cli.out << cli.err;
    EXPECT_NE(cli.out.find("PASS"), std::string::npos);
    EXPECT_NE(cli.out.find("NAND.NB0 is not compared"), std::string::npos);
}

TEST_F(ProgrammedImage, InfoFindsTheRecordsAndTheSkippedBlocks) {
    const nandtool::InfoReport info = Info();
    EXPECT_EQ(info.blockStatus[kBootLogoBadBlock], BLOCK_STATUS_BAD);
    EXPECT_EQ(info.blockStatus[kOsSlotBadBlock], BLOCK_STATUS_BAD);
    EXPECT_EQ(info.blockStatus[32], BLOCK_STATUS_RESERVED);
    EXPECT_EQ(info.slotRecord.block, 256u);
    EXPECT_EQ(info.slotRecord.slot, OsSlot::First);
    EXPECT_EQ(info.slotRecord.nextUpgradeSlot, OsSlot::Second);
    EXPECT_TRUE(info.checksums[0].Matches());
    EXPECT_EQ(info.checksums[0].stored, NkChecksum);
    EXPECT_EQ(info.checksums[0].pagesSummed, 9216u);
    EXPECT_FALSE(info.checksums[1].block.has_value());
    EXPECT_EQ(info.bootConfig.fields.launchAddress, samplegen::kSampleImageStart);
    EXPECT_EQ(info.bootConfig.fields.imageStart, samplegen::kSampleImageStart);
    EXPECT_EQ(info.bootConfig.fields.imageLength, kOsSlotLength);
    EXPECT_EQ(info.bootConfig.fields.reservedSizeMiB, 63u);
    EXPECT_EQ(info.ecc.problems.size(), 0u);
    for (const nandtool::RegionReport& region : info.regions) {
        SCOPED_TRACE(region.region->name);
        if (region.region->item == FlashItem::BootLogo) {
            EXPECT_EQ(region.walk.skippedBlocks, std::vector<uint32_t>{kBootLogoBadBlock});
            // The skipped block pushes the logo's padding against the emergency logo,
            // where programming stops: those pages are never written.
            EXPECT_TRUE(region.walk.reachedLimit);
            EXPECT_EQ(region.walk.pages.back(), 17 * kPagesPerBlock - 1);
            EXPECT_EQ(region.walk.pages.size(), 896u - kPagesPerBlock);
        }
        if (region.region->item == FlashItem::OsSlot1st) {
            EXPECT_EQ(region.walk.skippedBlocks, std::vector<uint32_t>{kOsSlotBadBlock});
            EXPECT_EQ(region.imageStart, samplegen::kSampleImageStart);
        }
    }
    const ToolRun cli = Nandtool({"info", image_.string()});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(cli.out.find("Checksum 1st: block 264"), std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find(": matches"), std::string::npos) << cli.out;
}

// Without a valid slot record (two flipped bits in its first chunk are beyond
// correction) the upgrader keeps the intact slot "1st" and writes "2nd"; info
// says so by the same rule.
TEST_F(ProgrammedImage, InfoNamesTheSlotTheUpgraderWritesWithoutARecord) {
    const uint32_t recordPage = 256 * kPagesPerBlock;
    FlipBits(recordPage, {{0, 0}, {1, 0}});
    const nandtool::InfoReport info = Info();
    FlipBits(recordPage, {{0, 0}, {1, 0}});
    EXPECT_FALSE(info.slotRecord.readable);
    EXPECT_TRUE(info.checksums[0].Matches());
    EXPECT_EQ(info.slotRecord.nextUpgradeSlot, OsSlot::Second);
}

// The block map: one mark per block for every combination of the status bits
// it shows (other bits left out), and the counts below it.
TEST(NandInfoListing, TheBlockMapMarksAndCountsEachStatus) {
    nandtool::InfoReport report;
    for (uint32_t status = 0; status < 16; ++status) {
        report.blockStatus.push_back(status);
    }
    report.blockStatus.push_back(0x10 | BLOCK_STATUS_RESERVED);
    std::ostringstream out;
    nandtool::FormatInfo(report, out);
    EXPECT_NE(out.str().find("     0  .?BBO?BBR?BBr?BBR\n"
                             "  bad: 8 (2, 3, 6, 7, 10, 11, 14, 15)  reserved: 9  read-only: 8\n"),
              std::string::npos)
        << out.str();
}

// Raw damage to one page: verify and info must name the place.
TEST_F(ProgrammedImage, DamagedPagesAreReportedWithTheirRegionAndPage) {
    const struct {
        const char* name;
        FlashItem item;
        uint32_t regionPage;
        std::vector<std::pair<uint32_t, uint32_t>> bits; // byte in the page, bit; lowest first
        bool corrected;                                  // one bit: the read corrects it
        const char* area;                                // the area verify names otherwise
    } cases[] = {
        {"two bits in one chunk of the boot logo",
         FlashItem::BootLogo,
         700,
         {{517, 3}, {900, 6}},
         false,
         "boot logo"},
        {"OS slot page after the bad block",
         FlashItem::OsSlot1st,
         600,
         {{40, 0}, {301, 2}},
         false,
         "os slot 1st"},
        {"padding page of the emergency logo",
         FlashItem::EmergencyLogo,
         895,
         {{1600, 1}, {2047, 7}},
         false,
         "emergency logo"},
        {"one bit is corrected", FlashItem::BootLoader, 5, {{1030, 4}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t page = RegionDevicePage(c.item, c.regionPage);
        FlipBits(page, c.bits);
        const nandtool::VerifyReport report = Verify();
        const nandtool::InfoReport info = Info();
        FlipBits(page, c.bits);

        ASSERT_EQ(info.ecc.problems.size(), 1u);
        EXPECT_EQ(info.ecc.problems[0].page, page);
        EXPECT_EQ(info.ecc.problems[0].chunk, c.bits[0].first / 512);
        if (c.corrected) {
            EXPECT_TRUE(report.Passed());
            EXPECT_EQ(info.ecc.correctedChunks, 1u);
            EXPECT_EQ(info.ecc.problems[0].check.byte, c.bits[0].first % 512);
            EXPECT_EQ(info.ecc.problems[0].check.bit, c.bits[0].second);
            continue;
        }
        EXPECT_EQ(info.ecc.uncorrectableChunks, 1u);
        ASSERT_EQ(report.mismatches.size(), 1u);
        const nandtool::VerifyMismatch& m = report.mismatches[0];
        EXPECT_EQ(m.area, c.area);
        EXPECT_EQ(m.regionPage, c.regionPage);
        EXPECT_EQ(m.devicePage, page);
        EXPECT_EQ(m.byteOffset, c.bits[0].first);
        const std::string chunk = "chunk " + std::to_string(c.bits[0].first / 512);
        EXPECT_NE(m.text.find(chunk + " uncorrectable"), std::string::npos) << m.text;
        if (c.item == FlashItem::OsSlot1st) {
            EXPECT_FALSE(info.checksums[0].Matches());
            EXPECT_EQ(info.checksums[0].unreadablePages, std::vector<uint32_t>{page});
        }
    }
}

// An inspection updated page by page must say what a fresh one says, whatever
// the damage reaches: ECC problems, sums, the boot configuration, the records,
// bad marks that move the region walks; and the undamaged report once every
// page is back.
TEST_F(ProgrammedImage, AnUpdatedInspectionAgreesWithAFreshOne) {
    const auto mounted = Mount(image_, ImageAccess::ReadWrite);
    ASSERT_NE(mounted, nullptr);
    nandtool::Inspection inspection(*mounted, nandtool::ScanRange::RawArea);
    const nandtool::InfoReport undamaged = inspection.Report();
    ASSERT_TRUE(undamaged == nandtool::InspectImage(*mounted, nandtool::ScanRange::RawArea));

    const auto regionPage = [](FlashItem item, uint32_t index) {
        return nandtool::WalkRegion(FlashMapItem(item)).pages.at(index);
    };
    const uint32_t slotRecordPage = *undamaged.slotRecord.block * kPagesPerBlock;
    const uint32_t checksumPage = *undamaged.checksums[0].block * kPagesPerBlock;
    const uint32_t slotBlock = 60; // inside slot "1st", after its bad block
    const struct {
        const char* name;
        uint32_t page;
        uint32_t byte;
        uint8_t mask; // flipped
    } steps[] = {
        {"one bit of an OS slot page", regionPage(FlashItem::OsSlot1st, 100), 70, 0x10},
        {"a second bit in that chunk", regionPage(FlashItem::OsSlot1st, 100), 300, 0x01},
        {"a stored code of a boot logo page", regionPage(FlashItem::BootLogo, 3),
         nand::kCodeColumn + 4, 0x80},
        {"the boot configuration", 0, kBootConfigOffset + 1, 0xFF},
        {"the slot record's magic", slotRecordPage, 0, 0x0F},
        {"the checksum record", checksumPage, 1, 0x01},
        {"a bad mark in slot 1st", slotBlock * kPagesPerBlock, nand::kBadBlockColumn, 0xFF},
        {"the factory bad mark in slot 1st gone", kOsSlotBadBlock * kPagesPerBlock,
         nand::kBadBlockColumn, 0xFF},
        {"a bad mark on the slot record's block", slotRecordPage, nand::kBadBlockColumn, 0x01},
        {"an erased page past the images", 400 * kPagesPerBlock + 7, 9, 0x20},
    };
    struct Saved {
        uint32_t page;
        Bytes raw;
    };
    std::vector<Saved> saved;
    std::vector<uint32_t> pages;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        uint8_t* raw = mounted->Chip().Page(step.page);
        saved.push_back({step.page, Bytes(raw, raw + nand::kRawPageSize)});
        pages.push_back(step.page);
        raw[step.byte] ^= step.mask;
        const uint32_t changed[] = {step.page};
        inspection.Update(changed);
        const nandtool::InfoReport fresh =
            nandtool::InspectImage(*mounted, nandtool::ScanRange::RawArea);
        std::ostringstream updatedListing;
        std::ostringstream freshListing;
        nandtool::FormatInfo(inspection.Report(), updatedListing);
        nandtool::FormatInfo(fresh, freshListing);
        EXPECT_EQ(updatedListing.str(), freshListing.str());
        EXPECT_TRUE(inspection.Report() == fresh);
        EXPECT_FALSE(inspection.Report() == undamaged);
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        std::copy(it->raw.begin(), it->raw.end(), mounted->Chip().Page(it->page));
    }
    inspection.Update(pages); // all at once
    EXPECT_TRUE(inspection.Report() == undamaged);
}

TEST_F(ProgrammedImage, VerifyReportsABootConfigurationField) {
    Bytes block0(kPagesPerBlock * 2048);
    {
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        ASSERT_EQ(FMD_ReadSector(0, block0.data(), nullptr, kPagesPerBlock), 1);
        Bytes changed = block0;
        changed[512 + 40] = 62; // ReservedSizeUnitMB
        ASSERT_EQ(FMD_EraseBlock(0), 1);
        ASSERT_EQ(FMD_WriteSector(0, changed.data(), nullptr, kPagesPerBlock), 1);
    }
    const nandtool::VerifyReport report = Verify();
    {
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        ASSERT_EQ(FMD_EraseBlock(0), 1);
        ASSERT_EQ(FMD_WriteSector(0, block0.data(), nullptr, kPagesPerBlock), 1);
    }
    ASSERT_EQ(report.mismatches.size(), 1u);
    EXPECT_EQ(report.mismatches[0].area, "boot configuration");
    EXPECT_EQ(report.mismatches[0].byteOffset, 552u);
    EXPECT_EQ(report.mismatches[0].expected, 63u);
    EXPECT_EQ(report.mismatches[0].found, 62u);
}

TEST_F(ProgrammedImage, VerifySaysWhereTheImageIsWhenTheRecordNamesTheOtherSlot) {
    {
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        ASSERT_EQ(WriteOsSlotRecord("2nd", 0x1234), 1);
    }
    const nandtool::VerifyReport report = Verify();
    {
        const auto mounted = Mount(image_, ImageAccess::ReadWrite);
        ASSERT_EQ(WriteOsSlotRecord("1st", NkChecksum), 1);
        ASSERT_EQ(FMD_EraseBlock(272), 1); // slot "2nd" never had a checksum record
    }
    EXPECT_FALSE(report.Passed());
    const bool named = std::any_of(
        report.mismatches.begin(), report.mismatches.end(), [](const nandtool::VerifyMismatch& m) {
            return m.text.find("the package's OS image is in slot "
                               "1st, but the slot record names 2nd") != std::string::npos;
        });
    EXPECT_TRUE(named);
}

// A walk over given block statuses is the page-by-page one: bad blocks skipped
// at their first page, stopped by the page count and by the region's limit.
TEST_F(ProgrammedImage, WalksTakePagesAsAPageByPageWalkDoes) {
    const auto mounted = Mount(image_, ImageAccess::ReadOnly);
    const uint32_t blocks = mounted->Blocks();
    const auto reference = [&](const FlashRegion& region, uint32_t count,
                               const std::vector<uint32_t>& status) {
        nandtool::RegionWalk walk;
        const uint32_t bytesPerPage = mounted->BytesPerPage();
        walk.limitPage = static_cast<uint32_t>(std::min<uint64_t>(
            RegionLimitOffset(region.startOffset) / bytesPerPage / kPagesPerBlock * kPagesPerBlock,
            uint64_t{blocks} * kPagesPerBlock));
        for (uint32_t page = RegionStartPage(region, bytesPerPage); walk.pages.size() < count;) {
            if (page >= walk.limitPage) {
                walk.reachedLimit = true;
                break;
            }
            if (page % kPagesPerBlock == 0 && (status[page / kPagesPerBlock] & BLOCK_STATUS_BAD)) {
                walk.skippedBlocks.push_back(page / kPagesPerBlock);
                page += kPagesPerBlock;
                continue;
            }
            walk.pages.push_back(page++);
        }
        return walk;
    };
    const struct {
        const char* name;
        std::vector<uint32_t> bad;
    } cases[] = {
        {"AllGood", {}},
        {"BadAtTheStartAndInside", {3, 32, 40, 41, 100, 175}},
        {"EveryOtherBlockBad", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> status(blocks, 0);
        for (uint32_t block : c.bad) {
            status[block] = BLOCK_STATUS_BAD;
        }
        if (std::string(c.name) == "EveryOtherBlockBad") {
            for (uint32_t block = 1; block < blocks; block += 2) {
                status[block] = BLOCK_STATUS_BAD;
            }
        }
        for (const FlashRegion& region : FlashMap()) {
            if (region.placement != FlashPlacement::Fixed) {
                continue;
            }
            EXPECT_EQ(nandtool::WalkRegion(region, status),
                      reference(region, RegionPageCount(region, mounted->BytesPerPage()), status));
        }
    }
    // Counts that end inside a block, over the chip's own statuses.
    std::vector<uint32_t> chip(blocks);
    for (uint32_t block = 0; block < blocks; ++block) {
        chip[block] = FMD_GetBlockStatus(block);
    }
    for (const uint32_t count : {1u, 35u, 64u, 65u, 200u, 600u}) {
        SCOPED_TRACE(count);
        for (const FlashItem item : {FlashItem::OsSlot1st, FlashItem::BootLogo}) {
            EXPECT_EQ(nandtool::WalkRegion(FlashMapItem(item), count),
                      reference(FlashMapItem(item), count, chip));
        }
    }
}

// A record block found over given statuses is the one the chip's statuses give,
// and moves with a reserved mark.
TEST_F(ProgrammedImage, RecordBlocksOverKnownStatusesAreTheChipsOwn) {
    const auto mounted = Mount(image_, ImageAccess::ReadOnly);
    std::vector<uint32_t> status(mounted->Blocks());
    for (uint32_t block = 0; block < status.size(); ++block) {
        status[block] = FMD_GetBlockStatus(block);
    }
    for (const FlashItem item :
         {FlashItem::SlotRecord, FlashItem::Checksum1st, FlashItem::Checksum2nd}) {
        SCOPED_TRACE(static_cast<int>(item));
        EXPECT_EQ(nandtool::FindRecordBlock(item, status), nandtool::FindRecordBlock(item));
        const auto [first, end] = nandtool::RecordBlockRange(item);
        std::vector<uint32_t> moved = status;
        for (uint32_t block = first; block < end; ++block) {
            moved[block] = 0;
        }
        EXPECT_EQ(nandtool::FindRecordBlock(item, moved), std::nullopt);
        moved[end - 1] = BLOCK_STATUS_RESERVED;
        EXPECT_EQ(nandtool::FindRecordBlock(item, moved), end - 1);
        EXPECT_EQ(nandtool::FindRecordBlock(item, std::span<const uint32_t>()), std::nullopt);
    }
}

TEST_F(ProgrammedImage, ExtractFollowsBadBlockSkipping) {
    const struct {
        const char* region;
        std::optional<uint64_t> length;
        uint32_t target;
        size_t bytes;
        std::vector<uint32_t> skipped;
    } cases[] = {
        // One block short: the region stops at the emergency logo.
        {"bootlogo", std::nullopt, FLASH_TARGET_BOOTLOGO, 0x1C0000 - 0x20000, {kBootLogoBadBlock}},
        {"os", 5000, FLASH_TARGET_NK, 5000, {}},
        {"os-1st", std::nullopt, FLASH_TARGET_NK, kOsSlotLength, {kOsSlotBadBlock}},
        {"mboot", std::nullopt, FLASH_TARGET_MBOOT, 0x40000, {}},
    };
    const auto mounted = Mount(image_, ImageAccess::ReadOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        const auto extracted = nandtool::ExtractBytes(*mounted, c.region, c.length);
        ASSERT_TRUE(extracted) << extracted.ErrorMessage();
        const nandtool::ExtractResult& result = extracted.Value();
        ASSERT_EQ(result.bytes.size(), c.bytes);
        EXPECT_EQ(result.skippedBlocks, c.skipped);
        EXPECT_TRUE(result.unreadablePages.empty());
        const Bytes& image = PackageImage(c.target);
        const size_t compared = std::min(image.size(), result.bytes.size());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + compared, result.bytes.begin()));
        for (uint32_t block : c.skipped) {
            EXPECT_TRUE(std::none_of(result.pages.begin(), result.pages.end(),
                                     [&](uint32_t p) { return p / kPagesPerBlock == block; }));
        }
    }
    const std::string error =
        qxtest::ErrorOf(nandtool::ExtractBytes(*mounted, "kernel", std::nullopt));
    EXPECT_NE(error.find("unknown region"), std::string::npos) << error;
}

TEST_F(ProgrammedImage, ExtractCommandWritesTheFile) {
    const fs::path out = device_->Root() / "mboot.bin";
    const ToolRun run = Nandtool({"extract", image_.string(), "--region", "mboot", "-o",
                                  out.string(), "--length", "0x1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes& mboot = PackageImage(FLASH_TARGET_MBOOT);
    EXPECT_EQ(qxtest::FileBytes(out), Bytes(mboot.begin(), mboot.begin() + 0x1000));
}

TEST_F(ProgrammedImage, VerifyReportsAPackageTheUpgraderRefuses) {
    nandtool::PackageImages refused = *images_;
    refused.refusals.push_back("OS archive entry \"FLASH DATA/OTHER.BIN\" is no flash image");
    const auto mounted = Mount(image_, ImageAccess::ReadOnly);
    const nandtool::VerifyReport report = nandtool::VerifyImage(*mounted, refused);
    ASSERT_EQ(report.mismatches.size(), 1u);
    EXPECT_EQ(report.mismatches[0].area, "package");
}

// An image too small to be one is refused before its region is erased and
// nothing after it is programmed: verify names the refusal, compares what came
// before it and leaves the rest alone, whatever the flash holds there.
TEST_F(ProgrammedImage, VerifyNamesAnImageTheUpgradeRefusesAsTooSmall) {
    struct Case {
        const char* name;
        uint32_t target;
        size_t bytes;
        std::vector<std::string> areas; // the areas reported, the refused one last
        const char* refusal;
    };
    const Case cases[] = {
        {"BootLoaderShorterThanAPage",
         FLASH_TARGET_MBOOT,
         1000,
         {"boot loader"},
         "MBOOT.NB0 has 1000 bytes, fewer than the 2048 an image of its region needs: the upgrade "
         "fails at the boot loader before erasing it, and programs nothing after it"},
        {"EmptyBootLogo",
         FLASH_TARGET_BOOTLOGO,
         0,
         {"boot loader", "boot logo"},
         "has 0 bytes, fewer than the 1 an image of its region needs: the upgrade fails at the "
         "boot logo before erasing it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nandtool::PackageImages package = *images_;
        package.images[c.target].resize(c.bytes);
        package.sizes[c.target] = c.bytes;
        const auto mounted = Mount(image_, ImageAccess::ReadOnly);
        const nandtool::VerifyReport report = nandtool::VerifyImage(*mounted, package);
        std::vector<std::string> areas;
        for (const nandtool::VerifyArea& area : report.areas) {
            areas.push_back(area.name);
        }
        EXPECT_EQ(areas, c.areas);
        ASSERT_EQ(report.mismatches.size(), 1u);
        EXPECT_EQ(report.mismatches[0].area, c.areas.back());
        EXPECT_NE(report.mismatches[0].text.find(c.refusal), std::string::npos)
            << report.mismatches[0].text;
        std::ostringstream text;
        nandtool::FormatVerify(report, text);
        EXPECT_NE(text.str().find("NK.NB0 not compared: the upgrade stops before them"),
                  std::string::npos)
            << text.str();
    }
}

// A command that fails, or that names the image as its output, leaves the
// image exactly as it was and no temporary file beside it.
TEST_F(ProgrammedImage, FailedOrSelfReplacingOutputsLeaveTheImage) {
    const Bytes before = qxtest::FileBytes(image_);
    const fs::path folder = image_.parent_path();
    fs::create_symlink(image_, folder / "link.img");
    fs::create_directories(folder / "sub");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        rlim_t fileSizeLimit = RLIM_INFINITY;
    } cases[] = {
        {"extract into the image",
         {"extract", image_.string(), "--region", "mboot", "-o", image_.string()},
         "is the image itself"},
        {"extract into a link to it",
         {"extract", image_.string(), "--region", "mboot", "-o", (folder / "link.img").string()},
         "is the image itself"},
        {"extract into a second path",
         {"extract", image_.string(), "--region", "mboot", "-o",
          (folder / "sub" / ".." / "nand.img").string()},
         "is the image itself"},
        {"create that fails",
         {"create", image_.string(), "--force", "--factory", "--bad-blocks", "32-1023"},
         "push the old OS image past its slot"},
        {"create on a full disk",
         {"create", image_.string(), "--force"},
         "cannot write " /* the image, with the reason */,
         1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        {
            const qxtest::FileSizeLimit limit(c.fileSizeLimit);
            run = Nandtool(c.args);
        }
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("created"), std::string::npos) << run.out;
        EXPECT_EQ(qxtest::FileBytes(image_), before);
    }
    fs::remove(folder / "link.img");
    fs::remove(folder / "sub");
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
    }
}

// info, verify and extract never change the image: they work on a read-only
// file, and the chip they read through is not mapped onto the file writable.
TEST_F(ProgrammedImage, CommandsThatOnlyReadTakeTheImageReadOnly) {
    const Bytes before = qxtest::FileBytes(image_);
    fs::permissions(image_, fs::perms(0444));
    const fs::path out = image_.parent_path() / "mboot.bin";
    const std::vector<std::vector<std::string>> commands = {
        {"info", image_.string()},
        {"verify", image_.string(), "--package", package_.string()},
        {"extract", image_.string(), "--region", "mboot", "-o", out.string()},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const ToolRun run = Nandtool(command);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    {
        const auto mounted = Mount(image_, ImageAccess::ReadOnly);
        ASSERT_NE(mounted, nullptr);
        mounted->Chip().Page(0)[0] ^= 0xFF; // stays in memory
    }
    fs::permissions(image_, fs::perms(0644));
    EXPECT_EQ(qxtest::FileBytes(image_), before);
}

// A factory image: the state before the first upgrade.
TEST(FactoryImage, CreateThenInfoShowsSlot1stMatchingItsChecksum) {
    qxtest::TestDevice device;
    const fs::path image = device.Root() / "factory.img";
    const ToolRun create =
        Nandtool({"create", image.string(), "--factory", "--bad-blocks", "33,256"});
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(fs::file_size(image), nandtool::kImageBytes);
    {
        const auto mounted = Mount(image, ImageAccess::ReadOnly);
        ASSERT_NE(mounted, nullptr);
        const nandtool::InfoReport info =
            nandtool::InspectImage(*mounted, nandtool::ScanRange::WholeChip);
        EXPECT_EQ(info.blockStatus[33], BLOCK_STATUS_BAD);
        EXPECT_EQ(info.blockStatus[32], BLOCK_STATUS_RESERVED);
        EXPECT_EQ(info.blockStatus[0], 0u);
        EXPECT_EQ(info.slotRecord.block, 257u); // 256 is a factory bad block
        EXPECT_EQ(info.slotRecord.slot, OsSlot::First);
        EXPECT_TRUE(info.checksums[0].Matches());
        EXPECT_EQ(info.checksums[0].block, 264u);
        EXPECT_EQ(info.bootConfig.fields.bootDelay, nandtool::kFactoryBootDelay);
        EXPECT_EQ(info.bootConfig.fields.launchAddress, nandtool::kFactoryImageStart);
        EXPECT_EQ(info.bootConfig.fields.imageLength, kOsSlotLength);
        EXPECT_EQ(info.bootConfig.fields.reservedSizeMiB, 63u);
        EXPECT_EQ(info.ecc.endBlock, 1024u);
        EXPECT_EQ(info.ecc.problems.size(), 0u);
        for (const nandtool::RegionReport& region : info.regions) {
            if (region.region->item == FlashItem::OsSlot1st) {
                EXPECT_EQ(region.imageStart, nandtool::kFactoryImageStart);
                EXPECT_EQ(region.walk.skippedBlocks, std::vector<uint32_t>{33});
            }
        }
    }
    EXPECT_EQ(Nandtool({"create", image.string()}).status, 2);
    // --force replaces it with an erased chip.
    ASSERT_EQ(Nandtool({"create", image.string(), "--force"}).status, 0);
    const ToolRun info = Nandtool({"info", image.string()});
    EXPECT_NE(info.out.find("Slot record: none"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page 0 is erased"), std::string::npos) << info.out;
}

} // namespace
