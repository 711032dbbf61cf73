// The boot loader and the logos have no second copy: a region that already
// holds the package's image is left alone, and one whose good blocks cannot hold
// the image is not touched at all.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "flash/RegionProgrammer.h"
#include "platform/sim/FileFaults.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr size_t kBootLoaderBytes = 200 * 1024; // 100 of the region's 128 pages

struct SingleCopyCase {
    const char* name;
    FlashItem item;
    bool newImage;                 // the package carries another image than the flash
    bool flipOnce;                 // one page of the installed image reads with a correction
    std::set<uint32_t> markedBad;  // blocks an earlier run marked bad
    std::set<uint32_t> eraseFails; // blocks that turn bad now
    int32_t result;
    bool erases;                              // whether anything was erased
    const char* line;                         // a line the log must hold
    std::optional<uint64_t> failingRead = {}; // a read of the staging file that fails (1 = first)
};

class SingleCopyRegion : public FlashFixture, public ::testing::WithParamInterface<SingleCopyCase> {
protected:
    const FlashRegion& Region() { return FlashMapItem(GetParam().item); }
    std::string StagingName() {
        const std::u16string source(Region().source);
        return platform::Utf16ToUtf8(source.substr(source.rfind(u'\\') + 1));
    }
    // Programs the region from `image` as an earlier upgrade did.
    void Install(const Bytes& image) {
        FakeFlashContext context;
        UseGeometry(context);
        WriteStaging(StagingName().c_str(), image);
        ASSERT_EQ(ProgramSingleCopyRegion(context, Region()), 1);
    }
    Bytes RegionBlocks() {
        Bytes raw;
        const uint32_t first = Region().startOffset / (kPage * kPagesPerBlock);
        for (uint32_t b = first; b < first + Region().length / (kPage * kPagesPerBlock); ++b) {
            const Bytes block = RawBlock(b);
            raw.insert(raw.end(), block.begin(), block.end());
        }
        return raw;
    }
};

TEST_P(SingleCopyRegion, IsRewrittenOnlyWhenNeededAndOnlyWhenItFits) {
    const SingleCopyCase& c = GetParam();
    const size_t size = c.item == FlashItem::BootLoader ? kBootLoaderBytes : Region().length - 100;
    const Bytes installed = PatternBytes(size, 31);
    Install(installed);
    for (uint32_t block : c.markedBad) {
        ASSERT_EQ(MarkBlockBad(block), 1);
    }
    platform::sim::NandFaults faults;
    faults.eraseFails = c.eraseFails;
    if (c.flipOnce) {
        faults.readFlips.push_back({Region().startOffset / kPage + 70, 1, 1, true});
    }
    Chip().SetFaults(faults);
    const Bytes before = RegionBlocks();

    const Bytes package = c.newImage ? PatternBytes(size, 32) : installed;
    WriteStaging(StagingName().c_str(), package);
    FakeFlashContext context;
    UseGeometry(context);
    context.progressStart = 40;
    context.progressEnd = 45;
    DebugCapture log;
    Chip().ResetCounters();
    platform::sim::FileFaults files;
    files.errorAtRead = c.failingRead;
    platform::sim::SetFileFaults(files);
    EXPECT_EQ(ProgramSingleCopyRegion(context, Region()), c.result);
    platform::sim::SetFileFaults({});
    EXPECT_EQ(Chip().Counters().blockErases != 0, c.erases);
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_EQ(context.failures == 0, c.result == 1);
    if (c.result == 1) {
        EXPECT_EQ(context.lastProgress, 45);
    }
    if (!c.erases) {
        Chip().SetFaults({});
        EXPECT_EQ(RegionBlocks(), before) << "the region was left exactly as it was";
    }
}

class SingleCopyRegionFailingPage : public FlashFixture {};

INSTANTIATE_TEST_SUITE_P(
    Regions, SingleCopyRegion,
    ::testing::Values(SingleCopyCase{"SameBootLoader",
                                     FlashItem::BootLoader,
                                     false,
                                     false,
                                     {},
                                     {},
                                     1,
                                     false,
                                     "boot loader unchanged"},
                      // A grown bad block is never found by an upgrade that does not need it.
                      SingleCopyCase{"SameBootLoaderOverAGrownBadBlock",
                                     FlashItem::BootLoader,
                                     false,
                                     false,
                                     {},
                                     {1},
                                     1,
                                     false,
                                     "boot loader unchanged"},
                      // The codes correct the page on every read; a rewrite would only
                      // open a window without a boot loader.
                      SingleCopyCase{"SameBootLoaderWithAWornPage",
                                     FlashItem::BootLoader,
                                     false,
                                     true,
                                     {},
                                     {},
                                     1,
                                     false,
                                     "boot loader: page 134 needs its error codes to read"},
                      // The image is compared page by page with the flash first: a read
                      // that fails there is no difference to rewrite the region for.
                      SingleCopyCase{"SameBootLoaderWhoseStagingReadFails",
                                     FlashItem::BootLoader,
                                     false,
                                     false,
                                     {},
                                     {},
                                     0,
                                     false,
                                     "MBOOT.NB0 cannot be read at byte 100352",
                                     50},
                      SingleCopyCase{"NewBootLoader",
                                     FlashItem::BootLoader,
                                     true,
                                     false,
                                     {},
                                     {},
                                     1,
                                     true,
                                     "OS UPDATE COMPLETE!!"},
                      // After the first page differs, the pages are read again as they are
                      // programmed.
                      SingleCopyCase{"NewBootLoaderWhoseStagingReadFails",
                                     FlashItem::BootLoader,
                                     true,
                                     false,
                                     {},
                                     {},
                                     0,
                                     true,
                                     "Failed : the boot loader could not be written",
                                     80},
                      // One good block holds 64 of the 100 pages: nothing is erased.
                      SingleCopyCase{"NewBootLoaderThatNoLongerFits",
                                     FlashItem::BootLoader,
                                     true,
                                     false,
                                     {1},
                                     {},
                                     0,
                                     false,
                                     "cannot hold 100 pages"},
                      // The window the layout leaves: a block that turns bad during the rewrite.
                      SingleCopyCase{"NewBootLoaderOverABlockThatTurnsBad",
                                     FlashItem::BootLoader,
                                     true,
                                     false,
                                     {},
                                     {1},
                                     0,
                                     true,
                                     "Failed : the boot loader could not be written"},
                      SingleCopyCase{"SameBootLogo",
                                     FlashItem::BootLogo,
                                     false,
                                     false,
                                     {},
                                     {},
                                     1,
                                     false,
                                     "boot logo unchanged"},
                      SingleCopyCase{"SameEmergencyLogo",
                                     FlashItem::EmergencyLogo,
                                     false,
                                     false,
                                     {},
                                     {},
                                     1,
                                     false,
                                     "emergency logo unchanged"},
                      SingleCopyCase{"NewEmergencyLogo",
                                     FlashItem::EmergencyLogo,
                                     true,
                                     false,
                                     {},
                                     {},
                                     1,
                                     true,
                                     "OS UPDATE COMPLETE!!"}),
    qxtest::CaseName());

// A page that does not take its data after its block passed validation: the
// block is marked bad and its pages go on in the next good block, where the
// reading finds them; the step fails only when the region's good blocks can no
// longer hold the image.
TEST_F(SingleCopyRegionFailingPage, MarksTheBlockBadAndGoesOn) {
    struct Case {
        const char* name;
        FlashItem item;
        size_t imageBytes;
        uint32_t failAfter; // pages programmed before the failing one
        int32_t result;
        const char* line;
    };
    const Case cases[] = {
        {"BootLogoMidBlock", FlashItem::BootLogo, 1600 * 1024, 64 + 10, 1,
         "Block 4 failed at page 266: marked bad"},
        {"EmergencyLogoLastPageOfABlock", FlashItem::EmergencyLogo, 1600 * 1024, 3 * 64 + 63, 1,
         "Block 20 failed at page 1343: marked bad"},
        // The mark goes into the first page's spare area: a first page that
        // takes nothing cannot carry it, and skipping the block would leave a hole.
        {"BootLogoFirstPageOfABlock", FlashItem::BootLogo, 1600 * 1024, 64, 0,
         "Block 4 failed and cannot be marked bad"},
        // A 200 KiB boot loader needs both blocks of its region.
        {"BootLoader", FlashItem::BootLoader, 200 * 1024, 10, 0,
         "Failed : the boot loader could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        const FlashRegion& region = FlashMapItem(c.item);
        const std::u16string source(region.source);
        const std::string staging = platform::Utf16ToUtf8(source.substr(source.rfind(u'\\') + 1));
        const Bytes image = PatternBytes(c.imageBytes, 41);
        WriteStaging(staging.c_str(), image);
        FakeFlashContext context;
        UseGeometry(context);
        context.progressStart = 40;
        context.progressEnd = 45;
        bool failed = false;
        context.onProgress = [&](FakeFlashContext& self) {
            if (!failed && self.PagesWritten == c.failAfter) {
                Chip().Faults().programFails.insert(self.CurrentPage);
                failed = true;
            }
        };
        DebugCapture log;
        EXPECT_EQ(ProgramSingleCopyRegion(context, region), c.result);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        const std::vector<int32_t> percents = context.Percents();
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "progress never goes back";
        if (c.result != 1) {
            continue;
        }
        // The reading rule (skip the blocks marked bad) finds the image.
        context.onProgress = nullptr;
        log.Clear();
        EXPECT_EQ(ProgramSingleCopyRegion(context, region), 1);
        EXPECT_TRUE(log.Contains(std::string(region.name) + " unchanged"));
        EXPECT_EQ(context.lastProgress, 45);
    }
}

// A block of a single-copy region that turns bad while it is rewritten: when
// the good blocks left can no longer hold the image, the step stops before it
// erases any more, so that the blocks after the failed one keep the installed
// image's pages.
class SingleCopyRegionGrownBadBlock : public FlashFixture {};

TEST_F(SingleCopyRegionGrownBadBlock, StopsBeforeErasingMoreWhenTheRestNoLongerFits) {
    struct Case {
        const char* name;
        FlashItem item;
        size_t imageBytes;
        std::set<uint32_t> eraseFails;
        std::optional<uint32_t> pageFailsAfter; // pages programmed before one fails
        int32_t result;
        std::vector<uint32_t> keptBlocks; // blocks left exactly as they were
        const char* line;
    };
    const Case cases[] = {
        {"BootLoaderFirstBlockErase",
         FlashItem::BootLoader,
         kBootLoaderBytes,
         {1},
         {},
         0,
         {2},
         "Failed : block 1 failed; the good blocks up to page 192 cannot hold the 100 pages"},
        {"BootLoaderPageInTheFirstBlock",
         FlashItem::BootLoader,
         kBootLoaderBytes,
         {},
         10,
         0,
         {2},
         "Failed : block 1 failed; the good blocks up to page 192 cannot hold the 100 pages"},
        // Five of the logo's fourteen blocks: there is room after a failed one.
        {"BootLogoWithRoomLeft", FlashItem::BootLogo, 600 * 1024, {5}, {}, 1, {}, "OS UPDATE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        const FlashRegion& region = FlashMapItem(c.item);
        const std::u16string source(region.source);
        const std::string staging = platform::Utf16ToUtf8(source.substr(source.rfind(u'\\') + 1));
        {
            FakeFlashContext install;
            UseGeometry(install);
            WriteStaging(staging.c_str(), PatternBytes(c.imageBytes, 51));
            ASSERT_EQ(ProgramSingleCopyRegion(install, region), 1);
        }
        std::map<uint32_t, Bytes> kept;
        for (uint32_t block : c.keptBlocks) {
            kept[block] = RawBlock(block);
        }
        platform::sim::NandFaults faults;
        faults.eraseFails = c.eraseFails;
        Chip().SetFaults(faults);
        WriteStaging(staging.c_str(), PatternBytes(c.imageBytes, 52));
        FakeFlashContext context;
        UseGeometry(context);
        bool failed = false;
        context.onProgress = [&](FakeFlashContext& self) {
            if (c.pageFailsAfter && !failed && self.PagesWritten == *c.pageFailsAfter) {
                Chip().Faults().programFails.insert(self.CurrentPage);
                failed = true;
            }
        };
        DebugCapture log;
        EXPECT_EQ(ProgramSingleCopyRegion(context, region), c.result);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        for (const auto& [block, raw] : kept) {
            EXPECT_EQ(RawBlock(block), raw) << "block " << block << " was not left alone";
        }
    }
}

} // namespace
} // namespace qxtest
