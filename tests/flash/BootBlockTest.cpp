#include <gtest/gtest.h>

#include <filesystem>

#include "flash/BlockZeroCopy.h"
#include "flash/BootBlock.h"
#include "flash/RegionProgrammer.h"
#include "platform/sim/FileFaults.h"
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

    FakeFlashContext context;
    DebugCapture log;
    Bytes blockBefore;
};

// The boot page step writes back what it read, which block 0 already holds: it
// is left alone, also when a page needs its codes to read (they correct it on
// every read, while an erase of block 0 is a moment without a boot page); the
// log names that page.
TEST_F(BootBlockTest, BootPageLeavesBlockZeroAloneAlsoWhenAPageNeedsACorrection) {
    struct Case {
        const char* name;
        int32_t flippedPage; // -1: every page reads clean
    };
    const Case cases[] = {{"CleanBlock", -1}, {"CorrectedBootPage", 0}, {"CorrectedLastPage", 63}};
    WriteStaging("NAND.NB0", PatternBytes(8192, 22));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults faults;
        if (c.flippedPage >= 0) {
            faults.readFlips.push_back({static_cast<uint32_t>(c.flippedPage), 2, 1, false});
        }
        Chip().SetFaults(faults);
        context.progressStart = 40;
        context.progressEnd = 50;
        context.reports.clear();
        context.lastProgress = 0;
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootPage(context), 1);
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        EXPECT_TRUE(log.Contains("block 0 unchanged"));
        EXPECT_EQ(log.Contains("block 0: page " + std::to_string(c.flippedPage) +
                               " needs its error codes to read; left as it is"),
                  c.flippedPage >= 0);
        Chip().SetFaults({});
        EXPECT_EQ(BlockZeroData(), blockBefore);
        EXPECT_EQ(context.Percents(), std::vector<int32_t>{50});
        EXPECT_EQ(context.failures, 0);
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
        context.failures = 0;
        Chip().SetFaults({});
        if (c.staging) {
            WriteStaging("NAND.NB0", PatternBytes(8192, 23));
        } else {
            std::filesystem::remove(device.Host(UpgraderFile("NAND.NB0")));
        }
        if (c.brokenPage >= 0) {
            BreakPage(static_cast<uint32_t>(c.brokenPage));
        }
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootPage(context), 0);
        EXPECT_EQ(context.failures, 1);
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        Chip().SetFaults({});
        EXPECT_EQ(BlockZeroData(), blockBefore);
    }
}

TEST_F(BootBlockTest, BootConfigPointsAtTheNewImage) {
    WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
    EXPECT_EQ(UpdateBootConfig(context), 1);

    EXPECT_EQ(BlockZeroData(), WithBootConfig(blockBefore, kImageStart));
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
    EXPECT_EQ(context.failures, 0);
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
        EXPECT_EQ(Le32(PageData(0).data() + kBootConfigOffset + kImageStartAt), c.imageStart);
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
        std::filesystem::remove(device.Host(UpgraderFile("NK.NB0")));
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
    EXPECT_EQ(context.failures, 0);
}

class BlockZeroRestoreTest : public BootBlockTest {
protected:
    void TearDown() override {
        platform::sim::SetFileFaults({});
        BootBlockTest::TearDown();
    }
    // A fresh chip (with `faults`) whose block 0 holds `raw`, as when the power
    // comes back after a cut. A cut of the chip's power stops the file system
    // too (it lives on the same chip).
    void PowerOn(const Bytes& raw, const platform::sim::NandFaults& faults = {}) {
        InstallChip(faults);
        platform::sim::SetFileFaults({});
        Chip().SetPowerCutHandler([] { platform::sim::CutFilePower(); });
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            std::memcpy(Chip().Page(p),
                        raw.data() + size_t{p} * platform::sim::SimulatedNand::kPageSize,
                        platform::sim::SimulatedNand::kPageSize);
        }
        UseGeometry(context);
    }
    bool CopyLeft() {
        return std::filesystem::exists(device.Host(TestDevice::Relative(kBlockZeroCopyPath)));
    }
    // The next upgrade (here one with nothing to program: the restore runs
    // before every target).
    int32_t NextUpgrade() { return ProgramFlashTargets(context, 0); }
    // The copy's file for `block`: its bytes, then the sum of its 32-bit words.
    static Bytes RawBlockZeroCopy(const Bytes& block) {
        Bytes file = block;
        uint32_t sum = 0;
        for (size_t at = 0; at < block.size(); at += 4) {
            sum += Le32(block.data() + at);
        }
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<uint8_t>(sum >> (8 * i)));
        }
        return file;
    }
};

// A cut anywhere in block 0's rewrite (a new start address) leaves it
// incomplete; the next upgrade puts every page back from the copy kept in the
// file system (pages 1-63 are in no package), keeping the pages the cut left.
TEST_F(BlockZeroRestoreTest, ACutDuringTheRewriteIsRepairedByTheNextUpgrade) {
    struct Case {
        const char* name;
        uint64_t cut;   // erases and programs before the power goes (0: the erase)
        bool newConfig; // page 0 holds the new configuration after the restore
    };
    const Case cases[] = {{"BeforeTheErase", 0, false},
                          {"AfterTheErase", 1, false},
                          {"AfterPageZero", 2, true},
                          {"InTheMiddle", 33, true},
                          {"BeforeTheLastPage", 64, true}};
    const Bytes raw = RawBlock(0);
    const Bytes newBlock = WithBootConfig(blockBefore, kImageStart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults cut;
        cut.powerCutAfter = c.cut;
        PowerOn(raw, cut);
        WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
        EXPECT_EQ(UpdateBootConfig(context), 0);
        EXPECT_TRUE(CopyLeft()) << "written before the erase";

        PowerOn(RawBlock(0));
        log.Clear();
        EXPECT_EQ(NextUpgrade(), 1);
        EXPECT_EQ(BlockZeroData(), c.newConfig ? newBlock : blockBefore);
        EXPECT_EQ(log.Contains("pages restored from its copy"), c.cut != 0);
        EXPECT_FALSE(CopyLeft());
        EXPECT_EQ(UpdateBootConfig(context), 1);
        EXPECT_EQ(BlockZeroData(), newBlock);
    }
}

// A second cut, during the restore itself, keeps the copy: the upgrade after
// it still finds every page (the restore rewrites block 0 from the same copy).
// Only a page 0 the second cut left erased comes back as it was before the
// first rewrite (the slot record still names the image it names).
TEST_F(BlockZeroRestoreTest, ACutDuringTheRestoreIsRepairedByTheUpgradeAfterIt) {
    struct Case {
        const char* name;
        uint64_t cut;   // erases and programs of the restore before the power goes
        bool newConfig; // page 0 holds the new configuration after the repair
    };
    const Case cases[] = {{"BeforeTheErase", 0, true},
                          {"AfterTheErase", 1, false},
                          {"AfterPageZero", 2, true},
                          {"InTheMiddle", 20, true},
                          {"BeforeTheLastPage", 64, true}};
    const Bytes raw = RawBlock(0);
    const Bytes newBlock = WithBootConfig(blockBefore, kImageStart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults first;
        first.powerCutAfter = 33; // page 0 and 31 more, the rest erased
        PowerOn(raw, first);
        WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
        EXPECT_EQ(UpdateBootConfig(context), 0);

        platform::sim::NandFaults second;
        second.powerCutAfter = c.cut;
        PowerOn(RawBlock(0), second);
        NextUpgrade();
        EXPECT_TRUE(CopyLeft()) << "kept until block 0 reads back";

        PowerOn(RawBlock(0));
        log.Clear();
        EXPECT_EQ(NextUpgrade(), 1);
        EXPECT_TRUE(log.Contains("pages restored from its copy"));
        EXPECT_EQ(BlockZeroData(), c.newConfig ? newBlock : blockBefore);
        EXPECT_FALSE(CopyLeft());
    }
}

// The copy is used only where it belongs to this block 0 and is whole;
// otherwise it is removed and block 0 is left alone.
TEST_F(BlockZeroRestoreTest, OnlyAWholeMatchingCopyIsUsed) {
    struct Case {
        const char* name;
        Bytes copy;       // the file's bytes
        int32_t lostPage; // -1: block 0 is whole
        const char* line; // what the log says
        bool rewritten;
    };
    auto copyOf = RawBlockZeroCopy;
    const Bytes other = PatternBytes(kPagesPerBlock * kPage, 99);
    Bytes torn = copyOf(blockBefore);
    torn.resize(torn.size() / 2);
    Bytes flipped = copyOf(blockBefore);
    flipped[5000] ^= 0x10;
    const Case cases[] = {
        {"WholeBlockZero", copyOf(blockBefore), -1, "", false},
        {"LostPage", copyOf(blockBefore), 40, "1 pages restored from its copy", true},
        {"CopyOfAnotherBlockZero", copyOf(other), 40, "does not match page 0: not used", false},
        {"TornCopy", torn, 40, "block 0 copy damaged: not used", false},
        {"DamagedCopy", flipped, 40, "block 0 copy damaged: not used", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw = RawBlock(0);
        if (c.lostPage >= 0) {
            std::fill_n(raw.begin() + c.lostPage * platform::sim::SimulatedNand::kPageSize,
                        platform::sim::SimulatedNand::kPageSize, uint8_t{0xFF});
        }
        PowerOn(raw);
        device.WriteFile(TestDevice::Relative(kBlockZeroCopyPath),
                         std::string(c.copy.begin(), c.copy.end()));
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(NextUpgrade(), 1);
        EXPECT_EQ(Chip().Counters().blockErases, c.rewritten ? 1u : 0u);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_FALSE(CopyLeft());
        EXPECT_EQ(BlockZeroData() == blockBefore, c.rewritten || c.lostPage < 0);
    }
}

// A copy that cannot be read (an I/O error) is not a damaged one: it stays, and
// block 0 is left as it is until a read of the copy succeeds, which gives the
// page the cut lost back.
TEST_F(BlockZeroRestoreTest, ACopyThatCannotBeReadStaysForTheNextUpgrade) {
    constexpr uint32_t kLostPage = 40;
    Bytes raw = RawBlock(0);
    std::fill_n(raw.begin() + kLostPage * platform::sim::SimulatedNand::kPageSize,
                platform::sim::SimulatedNand::kPageSize, uint8_t{0xFF});
    const Bytes copy = RawBlockZeroCopy(blockBefore);
    PowerOn(raw);
    device.WriteFile(TestDevice::Relative(kBlockZeroCopyPath),
                     std::string(copy.begin(), copy.end()));
    platform::sim::FileFaults faults;
    faults.errorAtRead = 1;
    platform::sim::SetFileFaults(faults);
    Chip().ResetCounters();
    EXPECT_EQ(NextUpgrade(), 1); // a failed restore does not stop the steps
    EXPECT_TRUE(log.Contains("the copy of block 0 cannot be read: block 0 left as it is"));
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
    EXPECT_TRUE(CopyLeft());

    platform::sim::SetFileFaults({});
    log.Clear();
    EXPECT_EQ(NextUpgrade(), 1);
    EXPECT_TRUE(log.Contains("1 pages restored from its copy"));
    EXPECT_EQ(BlockZeroData(), blockBefore);
    EXPECT_FALSE(CopyLeft());
}

// A page of block 0 that does not take its data gets more tries; after them
// block 0 is written back as it was, so that its boot configuration still
// names the image the slot record names, and the log says what is missing.
TEST_F(BlockZeroRestoreTest, ABlockZeroPageThatDoesNotProgramLeavesTheOldBootPage) {
    struct Case {
        const char* name;
        uint32_t stuckPage;
        const char* line;
    };
    const Case cases[] = {
        {"LaterPage", 37, "block 0 could not be written: page 37 does not hold its data"},
        {"BootPage", 0, "could not be written: the device cannot start"},
    };
    const Bytes raw = RawBlock(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults faults;
        faults.programFails = {c.stuckPage};
        PowerOn(raw, faults);
        WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(UpdateBootConfig(context), 0);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_EQ(Chip().Counters().blockErases, 4u) << "three tries, then the old content";
        EXPECT_TRUE(CopyLeft()) << "the next upgrade restores from it";
        Chip().SetFaults({});
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            const Bytes expected = p == c.stuckPage ? Bytes(kPage, 0xFF)
                                                    : Bytes(blockBefore.begin() + p * kPage,
                                                            blockBefore.begin() + (p + 1) * kPage);
            EXPECT_EQ(PageData(p), expected) << "page " << p;
        }
        // The next upgrade cannot restore it while the page stays stuck, and goes on.
        Chip().SetFaults(faults);
        log.Clear();
        EXPECT_EQ(NextUpgrade(), 1);
        EXPECT_TRUE(log.Contains("Failed : block 0 could not be restored"));
        EXPECT_TRUE(CopyLeft());
        // Once the page takes data again, the one after that does.
        Chip().SetFaults({});
        EXPECT_EQ(NextUpgrade(), 1);
        EXPECT_EQ(BlockZeroData(), blockBefore);
        EXPECT_FALSE(CopyLeft());
    }
}

// A block 0 that cannot be erased keeps what it held: nothing is programmed
// over it, the log does not call the boot page lost, and no copy stays.
TEST_F(BlockZeroRestoreTest, ABlockZeroThatCannotBeErasedKeepsItsContent) {
    platform::sim::NandFaults faults;
    faults.eraseFails = {0};
    PowerOn(RawBlock(0), faults);
    WriteStaging("NK.NB0", FakeNkImage(4096, kImageStart));
    log.Clear();
    Chip().ResetCounters();
    EXPECT_EQ(UpdateBootConfig(context), 0);
    EXPECT_TRUE(log.Contains("block 0 erase failed"));
    EXPECT_TRUE(log.Contains("block 0 holds what it held before"));
    EXPECT_FALSE(log.Contains("cannot start"));
    EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
    EXPECT_FALSE(CopyLeft());
    EXPECT_EQ(BlockZeroData(), blockBefore);
}

} // namespace
} // namespace qxtest
