#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "platform/sim/FileFaults.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"

namespace qxtest {
namespace {

constexpr uint32_t kImageStart = 0x80070000;

const std::vector<std::string> kUpdateLines = {"NANDUpdate",     "MBOOTUpdate",
                                               "BOOTLOGOUpdate", "EMERGENCYLOGOUpdate",
                                               "OSIMAGEUpdate",  "OS Update done"};

class ProgramFlashTargetsTest : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        blockZero = PatternBytes(kPagesPerBlock * kPage, 40);
        WritePages(0, blockZero);
        WriteStaging("NAND.NB0", PatternBytes(8192, 41));
        WriteStaging("MBOOT.NB0", mboot);
        WriteStaging("BOOTLOGO.NB0", bootLogo);
        WriteStaging("EMERGENCY.NB0", emergency);
        WriteStaging("NK.NB0", nk);
    }

    // The step as the OS update starts it: staging took the first segment, up
    // to `firstEnd`; the controller hands out the segments `segmentEnds`.
    int32_t Run(uint32_t targets, int32_t firstEnd = 40, std::deque<int32_t> segmentEnds = {}) {
        context.progressStart = 0;
        context.progressEnd = firstEnd;
        context.segmentEnds = std::move(segmentEnds);
        context.remaining.clear();
        return ProgramFlashTargets(context, targets);
    }

    std::vector<std::string> UpdateLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines()) {
            if (std::find(kUpdateLines.begin(), kUpdateLines.end(), line) != kUpdateLines.end()) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    Bytes BlockZeroData() {
        Bytes data;
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            const Bytes page = PageData(p);
            data.insert(data.end(), page.begin(), page.end());
        }
        return data;
    }
    Bytes RawPages(uint32_t firstBlock, uint32_t blocks) {
        Bytes raw;
        for (uint32_t b = firstBlock; b < firstBlock + blocks; ++b) {
            const Bytes block = RawBlock(b);
            raw.insert(raw.end(), block.begin(), block.end());
        }
        return raw;
    }
    void ExpectRegion(uint32_t firstPage, uint32_t pages, const Bytes& image) {
        for (uint32_t i = 0; i < pages; ++i) {
            ASSERT_EQ(PageData(firstPage + i), ExpectedRegionPage(image, i)) << "page " << i;
        }
    }
    Bytes FirstPage(uint32_t block) { return PageData(block * kPagesPerBlock); }

    const Bytes mboot = PatternBytes(0x40000, 42);
    const Bytes bootLogo = PatternBytes(0x30000 + 123, 43);
    const Bytes emergency = PatternBytes(0x20000, 44);
    const Bytes nk = FakeNkImage(0x50000 + 7, kImageStart, 0x100, 45);
    Bytes blockZero;
    FakeFlashContext context;
    DebugCapture log;
};

TEST_F(ProgramFlashTargetsTest, EmptySetProgramsNothing) {
    for (const uint32_t targets : {0x00u, 0x20u, 0xE0u}) {
        SCOPED_TRACE(targets);
        log.Clear();
        Chip().ResetCounters();
        EXPECT_EQ(Run(targets), 1);
        EXPECT_EQ(UpdateLines(), std::vector<std::string>{"OS Update done"});
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
        EXPECT_TRUE(context.reports.empty());
    }
}

// The segments a controller hands out: those of an upgrade with OS images
// only, and with the application as well (package/ProgressRange.h).
struct FullCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> segments; // the first is the staging's end
};

class FullUpgrade : public ProgramFlashTargetsTest,
                    public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullUpgrade, EveryImageInItsRegionOnAFreshChip) {
    const FullCase& c = GetParam();
    std::deque<int32_t> ends;
    for (const auto& segment : c.segments) {
        ends.push_back(segment.second);
    }
    ASSERT_EQ(Run(FLASH_TARGET_ALL, c.segments.front().first, ends), 1);
    EXPECT_EQ(context.failures, 0);
    EXPECT_EQ(UpdateLines(), kUpdateLines);
    // Before each image, the images still to program, this one among them.
    EXPECT_EQ(
        context.remaining,
        (std::vector<uint32_t>{FLASH_TARGET_ALL, FLASH_TARGET_ALL & ~FLASH_TARGET_NAND,
                               FLASH_TARGET_BOOTLOGO | FLASH_TARGET_EMERGENCY | FLASH_TARGET_NK,
                               FLASH_TARGET_EMERGENCY | FLASH_TARGET_NK, FLASH_TARGET_NK}));
    EXPECT_EQ(context.Segments(), c.segments);
    EXPECT_EQ(context.lastProgress, c.segments.back().second);

    ExpectRegion(64, 128, mboot);
    ExpectRegion(192, 896, bootLogo);
    ExpectRegion(1088, 896, emergency);
    ExpectRegion(kSlot1stPage, kOsPages, nk);
    EXPECT_TRUE(BlockErased(31)); // between the emergency logo and slot "1st"
    EXPECT_EQ(FirstPage(kSlotRecordBlock), SlotRecordPage("1st"));
    const uint32_t sum = ExpectedRegionSum(nk, kOsPages);
    EXPECT_EQ(NkChecksum, sum);
    EXPECT_EQ(FirstPage(kChecksum1stBlock), ChecksumRecordPage(sum));
    EXPECT_TRUE(BlockErased(kChecksum2ndBlock));
    EXPECT_TRUE(BlockErased(288));
    EXPECT_EQ(BlockZeroData(), WithBootConfig(blockZero, kImageStart));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FullUpgrade,
    ::testing::Values(FullCase{"OsOnly", {{40, 50}, {50, 55}, {55, 60}, {60, 65}, {65, 100}}},
                      FullCase{"OsAndApplication",
                               {{20, 30}, {30, 35}, {35, 40}, {40, 45}, {45, 80}}}),
    qxtest::CaseName());

struct SubsetCase {
    const char* name;
    uint32_t targets;
    std::vector<std::string> lines;
    std::vector<uint32_t> remaining; // the images still to program before each
};

class TargetSubsets : public ProgramFlashTargetsTest,
                      public ::testing::WithParamInterface<SubsetCase> {};

TEST_P(TargetSubsets, FixedOrderAndOneSegmentPerImage) {
    const SubsetCase& c = GetParam();
    ASSERT_EQ(Run(c.targets), 1);
    std::vector<std::string> lines = c.lines;
    lines.push_back("OS Update done");
    EXPECT_EQ(UpdateLines(), lines);
    EXPECT_EQ(context.remaining, c.remaining);
    // One segment of the controller's (10 points each from 40 on) for each image.
    std::vector<std::pair<int32_t, int32_t>> segments;
    for (int32_t i = 0; i < static_cast<int32_t>(c.remaining.size()); ++i) {
        segments.push_back({40 + 10 * i, 50 + 10 * i});
    }
    EXPECT_EQ(context.Segments(), segments);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, TargetSubsets,
    ::testing::Values(
        SubsetCase{"BootPageOnly", FLASH_TARGET_NAND, {"NANDUpdate"}, {FLASH_TARGET_NAND}},
        SubsetCase{"LogosAndBootLoader",
                   FLASH_TARGET_EMERGENCY | FLASH_TARGET_BOOTLOGO | FLASH_TARGET_MBOOT,
                   {"MBOOTUpdate", "BOOTLOGOUpdate", "EMERGENCYLOGOUpdate"},
                   {FLASH_TARGET_EMERGENCY | FLASH_TARGET_BOOTLOGO | FLASH_TARGET_MBOOT,
                    FLASH_TARGET_EMERGENCY | FLASH_TARGET_BOOTLOGO, FLASH_TARGET_EMERGENCY}},
        SubsetCase{"AllButTheOsImage",
                   FLASH_TARGET_ALL & ~FLASH_TARGET_NK,
                   {"NANDUpdate", "MBOOTUpdate", "BOOTLOGOUpdate", "EMERGENCYLOGOUpdate"},
                   {FLASH_TARGET_ALL & ~FLASH_TARGET_NK,
                    FLASH_TARGET_BOOTLOGO | FLASH_TARGET_EMERGENCY | FLASH_TARGET_MBOOT,
                    FLASH_TARGET_BOOTLOGO | FLASH_TARGET_EMERGENCY, FLASH_TARGET_EMERGENCY}}),
    qxtest::CaseName());

TEST_F(ProgramFlashTargetsTest, SecondUpgradeGoesToTheOtherSlot) {
    ASSERT_EQ(Run(FLASH_TARGET_NK), 1);
    const uint32_t firstSum = NkChecksum;
    const Bytes firstChecksumBlock = RawBlock(kChecksum1stBlock);

    const Bytes second = FakeNkImage(0x8000 + 11, kImageStart + 0x1000, 0x200, 46);
    WriteStaging("NK.NB0", second);
    ASSERT_EQ(Run(FLASH_TARGET_NK), 1);
    ExpectRegion(kSlot2ndPage, kOsPages, second);
    ExpectRegion(kSlot1stPage, 200, nk); // the previous image stays
    // The record switched to the next block before the old one was erased.
    EXPECT_EQ(FirstPage(kSlotRecordBlock + 1), SlotRecordPage("2nd"));
    EXPECT_TRUE(BlockErased(kSlotRecordBlock));
    EXPECT_EQ(FirstPage(kChecksum2ndBlock),
              ChecksumRecordPage(ExpectedRegionSum(second, kOsPages)));
    EXPECT_EQ(RawBlock(kChecksum1stBlock), firstChecksumBlock);
    EXPECT_EQ(Le32(FirstPage(kChecksum1stBlock).data()), firstSum);
    EXPECT_EQ(BlockZeroData(), WithBootConfig(blockZero, kImageStart + 0x1000));
}

TEST_F(ProgramFlashTargetsTest, PageThatDoesNotProgramKeepsRecordsAndBlockZero) {
    ASSERT_EQ(WriteOsSlotRecord("1st", 0x1234), 1); // the new image goes to slot "2nd"
    const Bytes recordsBefore = RawPages(kSlotRecordBlock, 32);
    context.onProgress = [&](FakeFlashContext& c) {
        if (c.PagesWritten == 70) {
            platform::sim::NandFaults faults;
            faults.programFails = {c.CurrentPage};
            Chip().SetFaults(faults);
        }
    };
    EXPECT_EQ(Run(FLASH_TARGET_NK), 0);
    EXPECT_EQ(context.failures, 1);
    EXPECT_EQ(context.CurrentPage, kSlot2ndPage + 70);
    EXPECT_EQ(RawPages(kSlotRecordBlock, 32), recordsBefore);
    EXPECT_EQ(BlockZeroData(), blockZero);
    EXPECT_FALSE(log.Contains("OS Update done"));
}

TEST_F(ProgramFlashTargetsTest, PowerCutInTheOsImageLeavesThePreviousState) {
    // The previous upgrade: an image in slot "1st" and its records.
    WritePages(kSlot1stPage, PatternBytes(40 * kPage, 47));
    ASSERT_EQ(WriteOsSlotRecord("1st", 0x5555), 1);
    const Bytes slot1stBefore = RawPages(32, 144);
    const Bytes recordsBefore = RawPages(kSlotRecordBlock, 32);
    const Bytes blockZeroBefore = RawBlock(0);

    // The cut comes in the second block of slot "2nd", among the image's own
    // pages: one block is three erases, two pattern passes, the reserved mark
    // and the data pages.
    const platform::sim::NandCounters& counters = Chip().Counters();
    constexpr uint64_t kChangesPerBlock = 3 + 3 * kPagesPerBlock + 1;
    platform::sim::NandFaults faults;
    faults.powerCutAfter = counters.pagePrograms + counters.blockErases + kChangesPerBlock + 5;
    Chip().SetFaults(faults);

    EXPECT_EQ(Run(FLASH_TARGET_NK), 0);
    EXPECT_EQ(powerCuts, 1);
    EXPECT_EQ(context.failures, 1);
    EXPECT_EQ(RawPages(32, 144), slot1stBefore);
    EXPECT_EQ(RawPages(kSlotRecordBlock, 32), recordsBefore);
    EXPECT_EQ(RawBlock(0), blockZeroBefore);
    EXPECT_EQ(ReadOsSlot(), 1); // still names "1st"
}

TEST_F(ProgramFlashTargetsTest, SlotRecordThatCannotBeWrittenFailsTheUpgrade) {
    platform::sim::NandFaults faults;
    for (uint32_t block = kSlotRecordBlock; block < kChecksum1stBlock; ++block) {
        faults.eraseFails.insert(block);
    }
    Chip().SetFaults(faults);
    EXPECT_EQ(Run(FLASH_TARGET_NK), 0);
    EXPECT_EQ(context.failures, 1);
    ExpectRegion(kSlot1stPage, 100, nk);
    // The checksum record is written before the slot record, which stays missing.
    EXPECT_EQ(FirstPage(kChecksum1stBlock), ChecksumRecordPage(ExpectedRegionSum(nk, kOsPages)));
    EXPECT_EQ(ReadOsSlot(), 0);
}

TEST_F(ProgramFlashTargetsTest, FailureStopsTheRemainingTargets) {
    std::filesystem::remove(device.Host(UpgraderFile("MBOOT.NB0")));
    WritePages(3 * kPagesPerBlock, PatternBytes(kPage, 48));
    const Bytes logoBefore = RawBlock(3);
    EXPECT_EQ(Run(FLASH_TARGET_ALL & ~FLASH_TARGET_NK), 0);
    EXPECT_EQ(UpdateLines(), (std::vector<std::string>{"NANDUpdate", "MBOOTUpdate"}));
    EXPECT_EQ(context.failures, 1);
    EXPECT_EQ(RawBlock(3), logoBefore);
}

// An image too small to be one (a boot loader without a whole page, a logo or an
// OS image without a byte) fails its step before anything is erased: programming
// it would only clear a region the device starts from.
TEST_F(ProgramFlashTargetsTest, ImageTooSmallToBeOneFailsBeforeAnyErase) {
    struct Case {
        const char* name;
        uint32_t target;
        const char* staging;
        size_t bytes;
        int32_t result;
    };
    const Case cases[] = {
        {"EmptyBootLoader", FLASH_TARGET_MBOOT, "MBOOT.NB0", 0, 0},
        {"OneByteBootLoader", FLASH_TARGET_MBOOT, "MBOOT.NB0", 1, 0},
        {"BootLoaderShortOfAPage", FLASH_TARGET_MBOOT, "MBOOT.NB0", kPage - 1, 0},
        {"BootLoaderOfOnePage", FLASH_TARGET_MBOOT, "MBOOT.NB0", kPage, 1},
        {"EmptyBootLogo", FLASH_TARGET_BOOTLOGO, "BOOTLOGO.NB0", 0, 0},
        {"OneByteBootLogo", FLASH_TARGET_BOOTLOGO, "BOOTLOGO.NB0", 1, 1},
        {"EmptyEmergencyLogo", FLASH_TARGET_EMERGENCY, "EMERGENCY.NB0", 0, 0},
        {"EmptyOsImage", FLASH_TARGET_NK, "NK.NB0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        WriteStaging(c.staging, PatternBytes(c.bytes, 49));
        context.failures = 0;
        log.Clear();
        EXPECT_EQ(Run(c.target), c.result);
        if (c.result == 1) {
            EXPECT_EQ(context.failures, 0);
            continue;
        }
        EXPECT_EQ(Chip().Counters().blockErases, 0u);
        EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
        EXPECT_TRUE(log.Contains("nothing erased"));
        EXPECT_EQ(context.failures, 1);
    }
}

// A read of a staging file that fails with an I/O error before the file's end
// fails the upgrade: the page would take the bytes of the page before it, and
// its read-back would agree. Counted from the start of the step: the failing
// read of a region's first page comes before anything of the region is
// erased; the boot configuration's reads before block 0 is touched.
TEST_F(ProgramFlashTargetsTest, AStagingReadThatFailsFailsTheUpgrade) {
    struct Case {
        const char* name;
        uint32_t targets;
        FlashStep step;
        uint64_t read;      // the failing read, 1 = the step's first
        const char* line;   // what the log says
        uint32_t keptBlock; // a block of the step's region the failure must not reach (0: none)
        bool nothingErased; // the step erased nothing
    };
    constexpr uint32_t kBootLogoBlock = 3;
    constexpr uint32_t kSlot1stBlock = kSlot1stPage / kPagesPerBlock;
    const Case cases[] = {
        {"BootLoaderFirstPage", FLASH_TARGET_MBOOT | FLASH_TARGET_BOOTLOGO, FlashStep::BootLoader,
         1, "MBOOT.NB0 cannot be read at byte 0 (1024 of 2048 bytes read)", 1, true},
        // Read 1 finds the first page differing from the flash; the pages are
        // read again as they are programmed.
        {"BootLogoMidway", FLASH_TARGET_MBOOT | FLASH_TARGET_BOOTLOGO, FlashStep::BootLogo, 40,
         "Failed : the boot logo could not be written", kBootLogoBlock + 1, false},
        {"OsImageFirstPage", FLASH_TARGET_NK, FlashStep::OsImage, 1,
         "NK.NB0 cannot be read at byte 0", kSlot1stBlock, true},
        {"OsImageLastShortPage", FLASH_TARGET_NK, FlashStep::OsImage, 161,
         "NK.NB0 cannot be read at byte 327680 (3 of 7 bytes read)", kSlot1stBlock + 3, false},
        {"OsImageHeader", FLASH_TARGET_NK, FlashStep::BootConfig, 1,
         "the image header's start cannot be read", 0, false},
        {"OsImageHeaderRecord", FLASH_TARGET_NK, FlashStep::BootConfig, 2,
         "the image header's record cannot be read", 0, false},
        {"BlockZeroCopyReadBack", FLASH_TARGET_NK, FlashStep::BootConfig, 3,
         "the copy of block 0 cannot be written", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallChip({});
        WritePages(0, blockZero);
        if (c.keptBlock != 0) {
            WritePages(c.keptBlock * kPagesPerBlock, PatternBytes(2 * kPage, 50));
        }
        const Bytes keptBefore = RawBlock(c.keptBlock);
        uint64_t erasesBefore = 0;
        context.onFlashStep = [&](FlashStep step) {
            if (step == c.step) {
                platform::sim::FileFaults faults;
                faults.errorAtRead = c.read;
                platform::sim::SetFileFaults(faults);
                erasesBefore = Chip().Counters().blockErases;
            }
        };
        context.failures = 0;
        log.Clear();
        EXPECT_EQ(Run(c.targets), 0);
        context.onFlashStep = nullptr;
        platform::sim::SetFileFaults({});
        EXPECT_EQ(context.failures, 1);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_FALSE(log.Contains("OS Update done"));
        if (c.nothingErased) {
            EXPECT_TRUE(log.Contains("nothing erased"));
            EXPECT_EQ(Chip().Counters().blockErases, erasesBefore);
        }
        EXPECT_TRUE(RawBlock(c.keptBlock) == keptBefore) << "block " << c.keptBlock;
        // Block 0 and the slot record never name an image that was not read whole.
        EXPECT_EQ(BlockZeroData(), blockZero);
        EXPECT_EQ(ReadOsSlotRecord(), std::nullopt);
    }
}

TEST_F(ProgramFlashTargetsTest, NoChipMeansNoDriver) {
    platform::sim::RemoveSimulatedNand();
    EXPECT_EQ(Run(FLASH_TARGET_MBOOT), 0);
    EXPECT_TRUE(log.Contains("Failed : FMD_InitOffset0"));
    EXPECT_EQ(context.failures, 1);
    InstallChip({}); // for TearDown
}

} // namespace
} // namespace qxtest

namespace qxtest {
namespace {

// Without a valid slot record the image goes to the slot that does not hold an
// intact image (content matching its checksum record), so that the image the
// device may be running survives; only when neither or both do, to slot "1st".
struct NoRecordCase {
    const char* name;
    bool secondUpgrade;                                        // slot "2nd" holds an image too
    std::function<void(platform::sim::SimulatedNand&)> damage; // what took the record
    uint32_t expectedPage;                                     // where the next image goes
};

class NoValidRecord : public ProgramFlashTargetsTest,
                      public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(NoValidRecord, NextImageSparesTheIntactSlot) {
    ASSERT_EQ(Run(FLASH_TARGET_NK), 1);
    if (GetParam().secondUpgrade) {
        WriteStaging("NK.NB0", FakeNkImage(0x9000, kImageStart, 0x100, 47));
        ASSERT_EQ(Run(FLASH_TARGET_NK), 1);
    }
    GetParam().damage(Chip());
    ASSERT_EQ(ReadOsSlotRecord(), std::nullopt);
    const Bytes next = FakeNkImage(0x7000, kImageStart, 0x100, 48);
    WriteStaging("NK.NB0", next);
    ASSERT_EQ(Run(FLASH_TARGET_NK), 1);
    ExpectRegion(GetParam().expectedPage, 16, next);
    EXPECT_EQ(ReadOsSlotRecord(),
              GetParam().expectedPage == kSlot1stPage ? OsSlot::First : OsSlot::Second);
}

// Block 256 page 0: the record's magic, and the spare's reserved flag (no ECC).
void DamageMagic(platform::sim::SimulatedNand& chip) {
    chip.Page(kSlotRecordBlock * kPagesPerBlock)[0] ^= 0xFF;
}
void FlipReservedFlag(platform::sim::SimulatedNand& chip) {
    chip.Page(kSlotRecordBlock * kPagesPerBlock)[kPage + 4] |= 0x01;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoValidRecord,
    ::testing::Values(NoRecordCase{"MagicDamaged", false, DamageMagic, kSlot2ndPage},
                      NoRecordCase{"ReservedFlagFlipped", false, FlipReservedFlag, kSlot2ndPage},
                      NoRecordCase{"FirstSlotDamagedToo", false,
                                   [](platform::sim::SimulatedNand& chip) {
                                       DamageMagic(chip);
                                       chip.Page(kSlot1stPage + 5)[9] ^= 0x03; // beyond correction
                                   },
                                   kSlot1stPage},
                      NoRecordCase{"NoChecksumRecord", false,
                                   [](platform::sim::SimulatedNand& chip) {
                                       DamageMagic(chip);
                                       chip.Page(kChecksum1stBlock * kPagesPerBlock)[kPage + 4] |=
                                           0x01;
                                   },
                                   kSlot1stPage},
                      // After two upgrades the record lies in block 257 and both slots are intact.
                      NoRecordCase{"BothSlotsIntact", true,
                                   [](platform::sim::SimulatedNand& chip) {
                                       chip.Page((kSlotRecordBlock + 1) * kPagesPerBlock)[3] ^=
                                           0xFF;
                                   },
                                   kSlot1stPage}),
    qxtest::CaseName());

} // namespace
} // namespace qxtest
