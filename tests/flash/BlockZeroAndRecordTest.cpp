// Block 0's boot configuration and the slot record must name the same image: a
// device boots the slot the record names at the address block 0 gives. They
// change within a few flash operations of each other, and a record step that
// fails leaves block 0 as it was.
#include <gtest/gtest.h>

#include "flash/BootConfig.h"
#include "flash/FlashContext.h"
#include "flash/OsSlotRecord.h"
#include "flash/RegionProgrammer.h"
#include "platform/sim/FileFaults.h"
#include "tests/flash/FlashTestSupport.h"

namespace qxtest {
namespace {

constexpr uint32_t kOldStart = 0x80010000;
constexpr uint32_t kNewStart = 0x80020000;
constexpr uint32_t kReservedPages = kReservedAreaBytes / kPage;

class BlockZeroAndRecord : public FlashFixture {
protected:
    void SetUp() override {
        FlashFixture::SetUp();
        UseGeometry(context);
        // Block 0 as a device has it: the boot page, the other pages erased.
        WritePages(0, PatternBytes(kPage, 70));
        // The previous upgrade: its image in slot "1st", block 0 pointing at it.
        WriteStaging("NK.NB0", FakeNkImage(0x9000, kOldStart, 0x100, 71));
        ASSERT_EQ(UpgradeOs(), 1);
        ASSERT_EQ(ReadOsSlotRecord(), OsSlot::First);
        WriteStaging("NK.NB0", FakeNkImage(0x9000, kNewStart, 0x100, 72));
        context.failures = 0;
    }
    int32_t UpgradeOs() {
        context.progressStart = 0;
        context.progressEnd = 40;
        return ProgramFlashTargets(context, FLASH_TARGET_NK);
    }
    uint64_t Operations() { return Chip().Counters().pagePrograms + Chip().Counters().blockErases; }
    uint32_t LaunchAddress() { return ParseBootConfig(PageData(0).data()).launchAddress; }
    // The start address of the image in the slot the record names.
    std::optional<uint32_t> NamedStart() {
        const std::optional<OsSlot> slot = ReadOsSlotRecord();
        if (!slot) {
            return std::nullopt;
        }
        return *slot == OsSlot::First ? kOldStart : kNewStart;
    }
    // The reserved area of the chip, raw, to start each cut run from.
    Bytes SaveChip() {
        Bytes raw;
        for (uint32_t page = 0; page < kReservedPages; ++page) {
            const uint8_t* bytes = Chip().Page(page);
            raw.insert(raw.end(), bytes, bytes + platform::sim::SimulatedNand::kPageSize);
        }
        return raw;
    }
    void LoadChip(const Bytes& raw, const platform::sim::NandFaults& faults) {
        InstallChip({});
        UseGeometry(context);
        for (uint32_t page = 0; page < kReservedPages; ++page) {
            std::copy_n(raw.begin() + size_t{page} * platform::sim::SimulatedNand::kPageSize,
                        platform::sim::SimulatedNand::kPageSize, Chip().Page(page));
        }
        Chip().SetFaults(faults);
    }

    FakeFlashContext context;
    DebugCapture log;
};

TEST_F(BlockZeroAndRecord, RecordStepThatFailsLeavesBlockZeroAsItWas) {
    struct Case {
        const char* name;
        bool wholeAreaFails;  // no block of the record area can be erased
        bool recordPageFails; // the prepared block takes no record page
        bool copyFails;       // the file system takes no copy of block 0 for its put-back
    };
    const Case cases[] = {
        {"NoBlockForTheRecord", true, false, false},
        // Block 0 has changed by then: it is put back.
        {"RecordPageDoesNotProgram", false, true, false},
        // Left naming the new image, block 0 would start the previous one at
        // the wrong address: it is put back without its copy.
        {"RecordPageDoesNotProgramAndTheFileSystemIsFull", false, true, true},
    };
    const Bytes before = SaveChip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::NandFaults faults;
        if (c.wholeAreaFails) {
            for (uint32_t block = kSlotRecordBlock; block < kChecksum1stBlock; ++block) {
                faults.eraseFails.insert(block);
            }
        }
        LoadChip(before, faults);
        context.failures = 0;
        log.Clear();
        bool blockZeroWritten = false;
        context.onFlashStep = [&](FlashStep step) {
            if (c.recordPageFails && step == FlashStep::BootConfig) {
                // The record went into block 256: its new one is the next block.
                Chip().Faults().programFails.insert((kSlotRecordBlock + 1) * kPagesPerBlock);
                blockZeroWritten = true;
            } else if (c.copyFails && blockZeroWritten && step == FlashStep::Records) {
                platform::sim::FileFaults full;
                full.fullAtWrite = 1;
                platform::sim::SetFileFaults(full);
            }
        };
        EXPECT_EQ(UpgradeOs(), 0);
        context.onFlashStep = nullptr;
        platform::sim::SetFileFaults({});
        EXPECT_EQ(context.failures, 1);
        EXPECT_TRUE(log.Contains("Failed : OS slot record"));
        Chip().SetFaults({});
        EXPECT_EQ(ReadOsSlotRecord(), OsSlot::First);
        EXPECT_EQ(LaunchAddress(), kOldStart);
    }
}

// A cut at every flash operation from just before block 0 changes to the end:
// block 0 names another image than the record only between the program of its
// page 0 and the record's taking effect (the new record's program, then the
// old one's erase).
TEST_F(BlockZeroAndRecord, TheyDisagreeOnlyWithinAFewOperations) {
    const Bytes before = SaveChip();
    LoadChip(before, {});
    uint64_t bootConfigStart = 0;
    context.onFlashStep = [&](FlashStep step) {
        if (step == FlashStep::BootConfig) {
            bootConfigStart = Operations();
        }
    };
    ASSERT_EQ(UpgradeOs(), 1);
    context.onFlashStep = nullptr;
    const uint64_t end = Operations();
    ASSERT_EQ(NamedStart(), kNewStart);
    ASSERT_EQ(LaunchAddress(), kNewStart);

    std::vector<uint64_t> disagree;
    const uint64_t first = bootConfigStart - 2;
    for (uint64_t cut = first; cut < end; ++cut) {
        platform::sim::NandFaults faults;
        faults.powerCutAfter = cut;
        LoadChip(before, faults);
        UpgradeOs();
        Chip().SetFaults({});
        const bool blockZeroErased = PageData(0) == Bytes(kPage, 0xFF);
        if (!blockZeroErased && NamedStart() != LaunchAddress()) {
            disagree.push_back(cut - first);
        }
    }
    // The new record goes into block 257, above the old one: it takes effect
    // when block 256 is erased, one operation after its own program.
    EXPECT_LE(disagree.size(), 2u)
        << "from the cut after " << disagree.front() << " of " << end - first << " operations";
}

// A device without a valid slot record (its page damaged) runs slot "1st". An
// upgrade cut after slot "2nd" and its checksum record, before block 0 and the
// slot record, leaves both slots intact and no record; the next upgrade must
// write slot "2nd" again, not the image block 0 still starts.
TEST_F(BlockZeroAndRecord, CutBeforeTheRecordOfAFirstSwitchKeepsTheRunningSlot) {
    Chip().Page(kSlotRecordBlock * kPagesPerBlock)[0] ^= 0xFF;
    ASSERT_EQ(ReadOsSlotRecord(), std::nullopt);
    context.onFlashStep = [&](FlashStep step) {
        if (step == FlashStep::BootConfig) {
            Chip().Faults().powerCutAfter = Operations();
        }
    };
    UpgradeOs();
    context.onFlashStep = nullptr;
    LoadChip(SaveChip(), {}); // powered up again
    ASSERT_EQ(ReadOsSlotRecord(), std::nullopt);
    ASSERT_EQ(LaunchAddress(), kOldStart);

    const Bytes slot1st = PageData(kSlot1stPage);
    ASSERT_EQ(UpgradeOs(), 1);
    EXPECT_EQ(ReadOsSlotRecord(), OsSlot::Second);
    EXPECT_EQ(LaunchAddress(), kNewStart);
    EXPECT_EQ(PageData(kSlot1stPage), slot1st);
    EXPECT_TRUE(log.Contains("block 0 starts the image in slot 1st"));
}

} // namespace
} // namespace qxtest
