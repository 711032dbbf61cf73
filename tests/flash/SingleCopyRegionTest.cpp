// The boot loader and the logos have no second copy: a region that already
// holds the package's image is left alone, and one whose good blocks cannot hold
// the image is not touched at all.
#include <gtest/gtest.h>

#include "flash/RegionProgrammer.h"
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
    bool erases;      // whether anything was erased
    const char* line; // a line the log must hold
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
        FakeContext context;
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
    FakeContext context;
    UseGeometry(context);
    context.progressStart = 40;
    context.progressEnd = 45;
    DebugCapture log;
    Chip().ResetCounters();
    EXPECT_EQ(ProgramSingleCopyRegion(context, Region()), c.result);
    EXPECT_EQ(Chip().Counters().blockErases != 0, c.erases);
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_EQ(context.panels.empty(), c.result == 1);
    if (c.result == 1) {
        EXPECT_EQ(context.lastProgress, 45);
    }
    if (!c.erases) {
        Chip().SetFaults({});
        EXPECT_EQ(RegionBlocks(), before) << "the region was left exactly as it was";
    }
}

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
                      SingleCopyCase{"SameBootLoaderWithAWornPage",
                                     FlashItem::BootLoader,
                                     false,
                                     true,
                                     {},
                                     {},
                                     1,
                                     true,
                                     "OS UPDATE COMPLETE!!"},
                      SingleCopyCase{"NewBootLoader",
                                     FlashItem::BootLoader,
                                     true,
                                     false,
                                     {},
                                     {},
                                     1,
                                     true,
                                     "OS UPDATE COMPLETE!!"},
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

} // namespace
} // namespace qxtest
