#include <gtest/gtest.h>

#include "flash/RegionProgrammer.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr uint32_t kBootLoaderPage = 64; // blocks 1-2
constexpr uint32_t kBootLoaderPages = 128;
constexpr uint32_t kBootLogoPage = 192; // blocks 3-16
constexpr uint32_t kBootLogoPages = 896;

class ProgramRegionTest : public FlashFixture {
protected:
    // The base fixture is set up first, then the context gets its geometry. A test that installs
    // another chip calls UseGeometry again afterwards.
    void SetUp() override {
        FlashFixture::SetUp();
        UseGeometry(context);
    }
    // Both position fields are set on each call because a run moves CurrentPage on: a boot loader
    // run starts at 64 and leaves it at 192. This lets one test program several regions with the
    // same context.
    int32_t Program(uint32_t startPage, uint32_t pages, const char16_t* path) {
        context.CurrentPage = startPage;
        context.RegionPageCount = pages;
        return ProgramRegion(context, path);
    }
    int32_t ProgramBootLoader(const Bytes& image) {
        WriteStaging("MBOOT.NB0", image);
        return Program(kBootLoaderPage, kBootLoaderPages, kMbootStagingPath);
    }
    // Earlier content in the first page of each block, to see what a run left alone.
    void MarkBlocks(uint32_t firstBlock, uint32_t lastBlock) {
        // The last block is included. The seed depends on the block number, so content that landed
        // in the wrong block would not pass for the original.
        for (uint32_t block = firstBlock; block <= lastBlock; ++block) {
            WritePages(block * kPagesPerBlock, PatternBytes(kPage, 1000 + block));
        }
    }

    FakeFlashContext context;
    DebugCapture log;
};

struct ContentCase {
    const char* name;
    size_t imageBytes;
};

class RegionContent : public ProgramRegionTest,
                      public ::testing::WithParamInterface<ContentCase> {};

TEST_P(RegionContent, PagesHoldTheImageThenTheLastBuffer) {
    const Bytes image = PatternBytes(GetParam().imageBytes, 3);
    ASSERT_EQ(ProgramBootLoader(image), 1);
    EXPECT_EQ(context.failures, 0);
    EXPECT_EQ(context.PagesWritten, kBootLoaderPages);
    EXPECT_EQ(context.CurrentPage, kBootLoaderPage + kBootLoaderPages);
    for (uint32_t i = 0; i < kBootLoaderPages; ++i) {
        ASSERT_EQ(PageData(kBootLoaderPage + i), ExpectedRegionPage(image, i)) << "page " << i;
    }
    EXPECT_TRUE(log.Contains("OS UPDATE COMPLETE!!"));
    EXPECT_EQ(FMD_GetBlockStatus(1), BLOCK_STATUS_RESERVED);
    EXPECT_EQ(FMD_GetBlockStatus(2), BLOCK_STATUS_RESERVED);
}

INSTANTIATE_TEST_SUITE_P(Images, RegionContent,
                         ::testing::Values(ContentCase{"Exact", 0x40000},
                                           ContentCase{"ShorterWithPartialPage", 5000},
                                           ContentCase{"OnePage", kPage},
                                           ContentCase{"LongerThanRegion", 0x40000 + 10000}),
                         qxtest::CaseName());

TEST_F(ProgramRegionTest, ProgressPerPageInTheSegment) {
    context.progressStart = 60;
    context.progressEnd = 65;
    int32_t afterPage26 = -1;
    context.onProgress = [&](FakeFlashContext& c) {
        if (c.PagesWritten == 26) {
            afterPage26 = c.lastProgress;
        }
    };
    ASSERT_EQ(ProgramBootLoader(PatternBytes(0x40000, 4)), 1);
    EXPECT_EQ(afterPage26, 61);
    EXPECT_EQ(context.Percents(), (std::vector<int32_t>{60, 61, 62, 63, 64, 65}));
}

TEST_F(ProgramRegionTest, ReadBackDifferingInTheLastByteFails) {
    // Page 1 of the image is erased but for its last byte; once the block has
    // been validated, that page stops taking programs.
    Bytes image = PatternBytes(0x40000, 5);
    std::fill_n(image.begin() + kPage, kPage, 0xFF);
    image[2 * kPage - 1] = 0x00;
    context.onProgress = [&](FakeFlashContext& c) {
        if (c.PagesWritten == 1) {
            platform::sim::NandFaults faults;
            faults.programFails = {kBootLoaderPage + 1};
            Chip().SetFaults(faults);
        }
    };
    EXPECT_EQ(ProgramBootLoader(image), 0);
    EXPECT_TRUE(log.Contains("OSImageBuffer[i] = 0 OSImageBufferRead[i] = 255"));
    EXPECT_EQ(context.failures, 1);
    EXPECT_FALSE(log.Contains("OS UPDATE COMPLETE!!"));
}

TEST_F(ProgramRegionTest, UnreadablePageFails) {
    context.onProgress = [&](FakeFlashContext& c) {
        if (c.PagesWritten == 3) {
            platform::sim::NandFaults faults;
            faults.readFlips.push_back({kBootLoaderPage + 3, 2, 2, false});
            Chip().SetFaults(faults);
        }
    };
    EXPECT_EQ(ProgramBootLoader(PatternBytes(0x40000, 6)), 0);
    EXPECT_EQ(context.failures, 1);
    EXPECT_EQ(context.PagesWritten, 3u);
}

TEST_F(ProgramRegionTest, MissingStagingFileFailsBeforeAnyErase) {
    Chip().ResetCounters();
    EXPECT_EQ(Program(kBootLoaderPage, kBootLoaderPages, kMbootStagingPath), 0);
    EXPECT_EQ(context.failures, 1);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
}

TEST_F(ProgramRegionTest, ThreeProgramsThreeReadsPerPageThreeErasesPerBlock) {
    Chip().ResetCounters();
    ASSERT_EQ(ProgramBootLoader(PatternBytes(0x40000, 7)), 1);
    constexpr uint64_t kBlocks = kBootLoaderPages / kPagesPerBlock;
    // Each page: the 0xAA and 0x55 test patterns and the data, each written and
    // read back. A page read fetches its four 512-byte chunks with one Read Page
    // command each. A block's status is read twice (agreeing reads need no
    // third). Per block the status check reads it, the reserved mark reads and
    // programs one spare area, and the status read checks that the mark took.
    // Before the first erase the room check reads the status of both blocks.
    constexpr uint64_t kChunkReadsPerPageRead = 4;
    constexpr uint64_t kStatusReads = 2;
    const platform::sim::NandCounters& counters = Chip().Counters();
    EXPECT_EQ(counters.blockErases, 3 * kBlocks);
    EXPECT_EQ(counters.pagePrograms, 3 * kBootLoaderPages + kBlocks);
    EXPECT_EQ(counters.pageReads, 3 * kBootLoaderPages * kChunkReadsPerPageRead +
                                      (2 * kStatusReads + 1) * kBlocks + kStatusReads * kBlocks);
}

TEST_F(ProgramRegionTest, BadBlocksShiftTheLogoWithoutTouchingTheEmergencyLogo) {
    platform::sim::NandFaults faults;
    faults.badBlocks = {3};  // factory mark, erase fails
    faults.eraseFails = {5}; // fails validation now
    InstallChip(faults);
    UseGeometry(context);
    MarkBlocks(17, 19);
    const Bytes emergencyBefore = RawBlock(17);
    const Bytes nextBefore = RawBlock(18);

    // 50 pages of logo: the padding is what the shift pushes past block 16.
    const Bytes logo = PatternBytes(50 * kPage + 100, 8);
    WriteStaging("BOOTLOGO.NB0", logo);
    context.progressStart = 55;
    context.progressEnd = 60;
    ASSERT_EQ(Program(kBootLogoPage, kBootLogoPages, kBootLogoStagingPath), 1);
    EXPECT_EQ(context.failures, 0);

    EXPECT_TRUE(FactoryBadMark(3));
    EXPECT_EQ(FMD_GetBlockStatus(3), BLOCK_STATUS_BAD);
    EXPECT_EQ(FMD_GetBlockStatus(5), BLOCK_STATUS_BAD);
    // The logo starts in block 4 and goes on in block 6.
    for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
        ASSERT_EQ(PageData(4 * kPagesPerBlock + i), ExpectedRegionPage(logo, i)) << i;
        ASSERT_EQ(PageData(6 * kPagesPerBlock + i), ExpectedRegionPage(logo, 64 + i)) << i;
    }
    EXPECT_EQ(FMD_GetBlockStatus(16), BLOCK_STATUS_RESERVED);
    EXPECT_EQ(RawBlock(17), emergencyBefore);
    EXPECT_EQ(RawBlock(18), nextBefore);
    EXPECT_EQ(context.PagesWritten, kBootLogoPages - 2 * kPagesPerBlock);
    EXPECT_EQ(context.lastProgress, 60);
}

struct SpillCase {
    const char* name;
    size_t imageBytes;
    int32_t result;
};

class BootLoaderSpill : public ProgramRegionTest,
                        public ::testing::WithParamInterface<SpillCase> {};

TEST_P(BootLoaderSpill, NeverWritesIntoTheBootLogo) {
    platform::sim::NandFaults faults;
    faults.badBlocks = {1};
    InstallChip(faults);
    UseGeometry(context);
    MarkBlocks(3, 3);
    MarkBlocks(2, 2); // the installed boot loader
    const Bytes logoBefore = RawBlock(3);
    const Bytes loaderBefore = RawBlock(2);

    const Bytes image = PatternBytes(GetParam().imageBytes, 9);
    Chip().ResetCounters();
    EXPECT_EQ(ProgramBootLoader(image), GetParam().result);
    EXPECT_EQ(context.failures == 0, GetParam().result == 1);
    EXPECT_EQ(RawBlock(3), logoBefore);
    if (GetParam().result == 0) {
        // The good block cannot hold the image: it fails before any erase, and
        // the installed boot loader stays.
        EXPECT_EQ(context.failures, 1);
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        EXPECT_EQ(RawBlock(2), loaderBefore);
        return;
    }
    for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
        ASSERT_EQ(PageData(2 * kPagesPerBlock + i), ExpectedRegionPage(image, i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, BootLoaderSpill,
                         ::testing::Values(SpillCase{"FullImageFails", 0x40000, 0},
                                           SpillCase{"OneByteMoreThanFitsFails", 64 * kPage + 1, 0},
                                           SpillCase{"ImageThatFitsKeepsOutPadding", 64 * kPage, 1},
                                           SpillCase{"SmallImage", 3000, 1}),
                         qxtest::CaseName());

TEST_F(ProgramRegionTest, StopsAtTheEndOfTheReservedArea) {
    struct Case {
        const char* name;
        size_t imageBytes;
        int32_t result;
    };
    const Case cases[] = {{"ImageWouldCross", 4 * kPagesPerBlock * kPage, 0},
                          {"OnlyPaddingWouldCross", kPage, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        UseGeometry(context);
        context.failures = 0;
        MarkBlocks(504, 504);
        const Bytes before = RawBlock(504);
        WriteStaging("MBOOT.NB0", PatternBytes(c.imageBytes, 10));
        // Blocks 500-503 are left of the reserved area; one of them is bad.
        platform::sim::NandFaults faults;
        faults.eraseFails = {501};
        Chip().SetFaults(faults);
        EXPECT_EQ(Program(500 * kPagesPerBlock, 4 * kPagesPerBlock, kMbootStagingPath), c.result);
        EXPECT_EQ(RawBlock(504), before);
    }
}

TEST_F(ProgramRegionTest, OsImageSumCoversEveryProgrammedPage) {
    const Bytes image = FakeNkImage(3 * kPage + 10, 0x80001000);
    WriteStaging("NK.NB0", image);
    // A nonzero start value shows that the run begins its sum afresh instead of adding to what was
    // there.
    NkChecksum = 0xDEADBEEF;
    ASSERT_EQ(Program(2048, 2 * kPagesPerBlock, kNkStagingPath), 1);
    uint32_t sum = 0;
    // The sum runs over 128 pages as little-endian 32-bit words and wraps on overflow. The image
    // fills only three pages and 10 bytes, so most of the words come from padding.
    for (uint32_t i = 0; i < 2 * kPagesPerBlock; ++i) {
        const Bytes page = ExpectedRegionPage(image, i);
        for (uint32_t at = 0; at < kPage; at += 4) {
            sum += Le32(page.data() + at);
        }
    }
    EXPECT_EQ(NkChecksum, sum);

    // Other regions leave the sum alone.
    ASSERT_EQ(ProgramBootLoader(PatternBytes(kPage, 11)), 1);
    EXPECT_EQ(NkChecksum, sum);
}

} // namespace
} // namespace qxtest
