#include <gtest/gtest.h>

#include "flash/BootBlock.h"
#include "tests/flash/FlashTestSupport.h"

namespace qxtest {
namespace {

constexpr uint32_t kImageStart = 0x80001000;

class BootBlockTest : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        UseGeometry(context);
        // Block 0 as a boot loader left it: every page carries data, and the
        // boot configuration has a boot delay of 0xFF.
        Bytes block = PatternBytes(kPagesPerBlock * kPage, 21);
        block[kBootConfigOffset + 20] = 0xFF;
        WritePages(0, block);
        blockBefore = block;
    }
    Bytes BlockZeroData() {
        Bytes data;
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            const Bytes page = PageData(p);
            data.insert(data.end(), page.begin(), page.end());
        }
        return data;
    }
    void BreakPage(uint32_t page) {
        platform::sim::NandFaults faults;
        faults.readFlips.push_back({page, 1, 2, false});
        Chip().SetFaults(faults);
    }

    FakeContext context;
    DebugCapture log;
    Bytes blockBefore;
};

// The boot page step writes back what it read: block 0 is erased only when a
// page of it needed a correction (it is wearing); then every page is written
// back as it was, corrected.
TEST_F(BootBlockTest, BootPageRewritesBlockZeroOnlyWhenAPageNeededACorrection) {
    struct Case {
        const char* name;
        int32_t flippedPage; // -1: every page reads clean
        uint64_t erases;
    };
    const Case cases[] = {
        {"CleanBlockStaysAlone", -1, 0}, {"CorrectedBootPage", 0, 1}, {"CorrectedLastPage", 63, 1}};
    WriteStaging("NAND.NB0", PatternBytes(8192, 22));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults faults;
        if (c.flippedPage >= 0) {
            faults.readFlips.push_back({static_cast<uint32_t>(c.flippedPage), 2, 1, true});
        }
        Chip().SetFaults(faults);
        context.progressStart = 40;
        context.progressEnd = 50;
        context.reports.clear();
        context.lastProgress = 0;
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootPage(context), 1);
        EXPECT_EQ(Chip().Counters().blockErases, c.erases);
        EXPECT_EQ(log.Contains("block 0 unchanged"), c.erases == 0);
        EXPECT_EQ(BlockZeroData(), blockBefore);
        EXPECT_EQ(context.Percents(), std::vector<int32_t>{50});
        EXPECT_TRUE(context.panels.empty());
    }
}

TEST_F(BootBlockTest, BootPageFailuresLeaveBlockZeroAlone) {
    struct Case {
        const char* name;
        bool staging;
        int32_t brokenPage; // -1: none
    };
    const Case cases[] = {{"NoStagingFile", false, -1},
                          {"UnreadablePageZero", true, 0},
                          {"UnreadablePage40", true, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.panels.clear();
        Chip().SetFaults({});
        if (c.staging) {
            WriteStaging("NAND.NB0", PatternBytes(8192, 23));
        } else {
            std::filesystem::remove(device.Host("NAND Flash/NAND.NB0"));
        }
        if (c.brokenPage >= 0) {
            BreakPage(static_cast<uint32_t>(c.brokenPage));
        }
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootPage(context), 0);
        EXPECT_EQ(context.panels, std::vector<Panel>{kRetryPanel});
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        Chip().SetFaults({});
        EXPECT_EQ(BlockZeroData(), blockBefore);
    }
}

TEST_F(BootBlockTest, BootConfigPointsAtTheNewImage) {
    WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
    EXPECT_EQ(UpdateBootConfig(context), 1);

    Bytes expected = blockBefore;
    auto put32 = [&](uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            expected[kBootConfigOffset + at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(28, kImageStart);
    put32(32, kImageStart);
    put32(36, 0x1200000);
    put32(40, 63);
    EXPECT_EQ(BlockZeroData(), expected);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Offset:100",
                               "NK.nb0:LaunchAddress:80001000",
                               "NK.nb0:dwImageStart :80001000",
                               "NK.nb0:dwImageLength:1200000",
                               "pBootCfg->ReservedSizeUnitMB = 63 ",
                               "pBootCfg->BootDelay = 255 ",
                               "LaunchAddress:80001000",
                               "dwImageStart :80001000",
                               "dwImageLength:1200000",
                           }));
    EXPECT_TRUE(context.panels.empty());
}

// Block 0 is rewritten only when the four fields change: an upgrade that keeps
// the start address (or a second run of the same package) leaves it alone.
TEST_F(BootBlockTest, BootConfigRewritesBlockZeroOnlyWhenAFieldChanges) {
    struct Case {
        const char* name;
        uint32_t imageStart;
        uint64_t erases;
    };
    const Case cases[] = {{"FirstImage", kImageStart, 1},
                          {"SameStartAddress", kImageStart, 0},
                          {"NewStartAddress", kImageStart + 0x1000, 1},
                          {"BackToTheFirst", kImageStart, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStaging("NK.NB0", FakeNkImage(4096, c.imageStart));
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootConfig(context), 1);
        EXPECT_EQ(Chip().Counters().blockErases, c.erases);
        EXPECT_EQ(log.Contains("block 0 unchanged"), c.erases == 0);
        EXPECT_EQ(Le32(PageData(0).data() + kBootConfigOffset + 32), c.imageStart);
    }
}

TEST_F(BootBlockTest, BootConfigNeedsARealImageHeader) {
    struct Case {
        const char* name;
        Bytes image; // empty: no staging file
        int32_t brokenPage;
    };
    Bytes recordPastEnd = FakeNkImage(4096, kImageStart);
    recordPastEnd[72] = 0x00;
    recordPastEnd[73] = 0x20; // header record at 0x2000, past the end of the file
    Bytes recordCut = FakeNkImage(4096, kImageStart);
    recordCut[72] = 0xF8;
    recordCut[73] = 0x0F; // record at 0xFF8: only 8 bytes of it are in the file
    const Case cases[] = {
        {"NoStagingFile", {}, -1},
        {"RecordPastTheEnd", recordPastEnd, -1},
        {"RecordCutShort", recordCut, -1},
        {"FileShorterThanTheHeader", PatternBytes(60, 24), -1},
        {"UnreadableBlockZero", FakeNkImage(4096, kImageStart), 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(device.Host("NAND Flash/NK.NB0"));
        if (!c.image.empty()) {
            WriteStaging("NK.NB0", c.image);
        }
        Chip().SetFaults({});
        if (c.brokenPage >= 0) {
            BreakPage(static_cast<uint32_t>(c.brokenPage));
        }
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootConfig(context), 0);
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        Chip().SetFaults({});
        EXPECT_EQ(BlockZeroData(), blockBefore);
    }
    EXPECT_TRUE(context.panels.empty());
}

} // namespace
} // namespace qxtest
