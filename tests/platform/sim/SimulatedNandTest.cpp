#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/DeviceConfig.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/NandImageStore.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/support/OpenFiles.h"
#include "tests/support/Results.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"
#include "tools/common/Lcg.h"

namespace {

using platform::sim::NandFaults;
using platform::sim::PortAccess;
using platform::sim::SimulatedNand;
using tools::LcgBytes;
using Kind = PortAccess::Kind;

constexpr uint8_t kReady = 0x40;
constexpr uint8_t kReadyFail = 0x41;

// Talks to a chip at the port level, the way a driver would.
class ChipSession {
public:
    explicit ChipSession(SimulatedNand& chip) : chip_(chip) {}

    void Address(uint32_t column, uint32_t row, int rowBytes = 2) {
        chip_.WriteAddress(static_cast<uint8_t>(column));
        chip_.WriteAddress(static_cast<uint8_t>(column >> 8));
        for (int i = 0; i < rowBytes; ++i) {
            chip_.WriteAddress(static_cast<uint8_t>(row >> (8 * i)));
        }
    }
    uint8_t Status() {
        chip_.WriteCommand(0x70);
        return chip_.ReadData8();
    }
    uint8_t Program(uint32_t page, uint32_t column, const std::vector<uint8_t>& bytes,
                    int rowBytes = 2) {
        chip_.WriteCommand(0x80);
        Address(column, page, rowBytes);
        for (uint8_t b : bytes) {
            chip_.WriteData8(b);
        }
        chip_.WriteCommand(0x10);
        return Status();
    }
    std::vector<uint8_t> Read(uint32_t page, uint32_t column, size_t size, int rowBytes = 2) {
        chip_.WriteCommand(0x00);
        Address(column, page, rowBytes);
        chip_.WriteCommand(0x30);
        EXPECT_EQ(Status() & kReady, kReady);
        chip_.WriteCommand(0x00);
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes) {
            b = chip_.ReadData8();
        }
        return bytes;
    }
    uint8_t Erase(uint32_t block, int rowBytes = 2) {
        chip_.WriteCommand(0x60);
        const uint32_t row = block * 64;
        for (int i = 0; i < rowBytes; ++i) {
            chip_.WriteAddress(static_cast<uint8_t>(row >> (8 * i)));
        }
        chip_.WriteCommand(0xD0);
        return Status();
    }

private:
    SimulatedNand& chip_;
};

class SimulatedChip : public ::testing::Test {
protected:
    void SetUp() override { Make({}); }
    void Make(const NandFaults& faults) {
        chip_ = SimulatedNand::CreateInMemory(faults);
        chip_->SetPowerCutHandler([this] { ++powerCuts_; });
        chip_->SetWriteProtectLevel(1);
        session_ = std::make_unique<ChipSession>(*chip_);
    }
    SimulatedNand& Chip() { return *chip_; }
    ChipSession& Port() { return *session_; }
    std::vector<uint8_t> Raw(uint32_t page, uint32_t column, size_t size) {
        return {chip_->Page(page) + column, chip_->Page(page) + column + size};
    }

    std::unique_ptr<SimulatedNand> chip_;
    std::unique_ptr<ChipSession> session_;
    int powerCuts_ = 0;
};

TEST_F(SimulatedChip, StartsErasedAndReady) {
    EXPECT_EQ(Raw(0, 0, 2112), std::vector<uint8_t>(2112, 0xFF));
    EXPECT_EQ(Raw(65535, 0, 2112), std::vector<uint8_t>(2112, 0xFF));
    EXPECT_EQ(Chip().Page(65536), nullptr);
    EXPECT_EQ(Port().Status(), kReady);
}

TEST_F(SimulatedChip, ProgrammingOnlyClearsBits) {
    EXPECT_EQ(Port().Program(9, 100, {0xF0, 0x3C, 0xFF}), kReady);
    EXPECT_EQ(Port().Program(9, 100, {0x0F, 0xFF, 0xAA}), kReady);
    EXPECT_EQ(Raw(9, 100, 3), (std::vector<uint8_t>{0x00, 0x3C, 0xAA}));
    EXPECT_EQ(Raw(9, 99, 1)[0], 0xFF); // bytes not loaded stay as they were
    EXPECT_EQ(Raw(9, 103, 1)[0], 0xFF);
    EXPECT_EQ(Port().Read(9, 100, 3), (std::vector<uint8_t>{0x00, 0x3C, 0xAA}));
}

TEST_F(SimulatedChip, ChangeWriteColumnMovesWithinOneProgram) {
    Chip().WriteCommand(0x80);
    Port().Address(0, 3);
    Chip().WriteData8(0x11);
    Chip().WriteCommand(0x85);
    Chip().WriteAddress(0x00);
    Chip().WriteAddress(0x08);
    Chip().WriteData32(0x44332211);
    Chip().WriteCommand(0x10);
    EXPECT_EQ(Port().Status(), kReady);
    EXPECT_EQ(Raw(3, 0, 2), (std::vector<uint8_t>{0x11, 0xFF}));
    EXPECT_EQ(Raw(3, 2048, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xFF}));
    EXPECT_EQ(Chip().Counters().pagePrograms, 1u);
}

TEST_F(SimulatedChip, ChangeReadColumnAndWordReads) {
    Port().Program(4, 2048, {0x01, 0x02, 0x03, 0x04, 0x05});
    Port().Program(4, 0, {0xA0, 0xA1, 0xA2, 0xA3});
    EXPECT_EQ(Port().Read(4, 0, 1)[0], 0xA0);
    EXPECT_EQ(Chip().ReadData32(), 0xFFA3A2A1u);
    Chip().WriteCommand(0x05);
    Chip().WriteAddress(0x01);
    Chip().WriteAddress(0x08);
    Chip().WriteCommand(0xE0);
    EXPECT_EQ(Chip().ReadData32(), 0x05040302u);
    EXPECT_TRUE(Chip().Errors().empty());
}

TEST_F(SimulatedChip, EraseSetsTheWholeBlockAndOnlyIt) {
    Port().Program(64 * 3, 0, {0x00});
    Port().Program(64 * 3 + 63, 2111, {0x00});
    Port().Program(64 * 4, 0, {0x00});
    EXPECT_EQ(Port().Erase(3), kReady);
    EXPECT_EQ(Raw(64 * 3, 0, 1)[0], 0xFF);
    EXPECT_EQ(Raw(64 * 3 + 63, 2111, 1)[0], 0xFF);
    EXPECT_EQ(Raw(64 * 4, 0, 1)[0], 0x00);
}

TEST_F(SimulatedChip, FiveCycleAddressesAreAccepted) {
    EXPECT_EQ(Port().Program(0x0105, 10, {0x5A}, 3), kReady);
    EXPECT_EQ(Raw(0x0105, 10, 1)[0], 0x5A);
    EXPECT_EQ(Port().Read(0x0105, 10, 1, 3)[0], 0x5A);
    EXPECT_EQ(Port().Erase(0x0105 / 64, 3), kReady);
    EXPECT_EQ(Raw(0x0105, 10, 1)[0], 0xFF);
    EXPECT_TRUE(Chip().Errors().empty());
}

TEST_F(SimulatedChip, WriteProtectedChipChangesNothingAndReportsFailure) {
    Port().Program(64 * 2, 0, {0x12});
    Chip().SetWriteProtectLevel(0);
    EXPECT_EQ(Port().Program(64 * 2 + 1, 0, {0x00}), kReadyFail);
    EXPECT_EQ(Raw(64 * 2 + 1, 0, 1)[0], 0xFF);
    EXPECT_EQ(Port().Erase(2), kReadyFail);
    EXPECT_EQ(Raw(64 * 2, 0, 1)[0], 0x12);
    Chip().SetWriteProtectLevel(1);
    EXPECT_EQ(Port().Erase(2), kReady); // the fail bit goes with the next operation
    EXPECT_EQ(Raw(64 * 2, 0, 1)[0], 0xFF);
}

TEST_F(SimulatedChip, ResetClearsTheFailBit) {
    Chip().SetWriteProtectLevel(0);
    EXPECT_EQ(Port().Erase(1), kReadyFail);
    Chip().WriteCommand(0xFF);
    EXPECT_EQ(Port().Status(), kReady);
}

TEST_F(SimulatedChip, CountsItsOperations) {
    Port().Program(1, 0, {1, 2, 3});
    Port().Read(1, 0, 5);
    Port().Read(2, 2048, 8);
    Port().Erase(7);
    const platform::sim::NandCounters& c = Chip().Counters();
    EXPECT_EQ(c.pagePrograms, 1u);
    EXPECT_EQ(c.pageReads, 2u);
    EXPECT_EQ(c.blockErases, 1u);
    EXPECT_EQ(c.bytesWritten, 3u);
    EXPECT_EQ(c.bytesRead, 13u); // status bytes are not page data
    Chip().ResetCounters();
    EXPECT_EQ(Chip().Counters().pageReads, 0u);
    EXPECT_EQ(Chip().Counters().bytesRead, 0u);
}

TEST_F(SimulatedChip, RecordsPortAccessesInOrder) {
    Chip().SetRecording(true);
    Chip().WriteCommand(0x70);
    (void)Chip().ReadData8();
    Chip().WriteCommand(0x80);
    Port().Address(0, 1);
    Chip().WriteData32(0x04030201);
    Chip().WriteData8(0x05);
    Chip().WriteCommand(0x10);
    Chip().SetRecording(false);
    Chip().WriteCommand(0x70);
    EXPECT_EQ(Chip().Recorded(), (std::vector<PortAccess>{{Kind::Command, 0x70},
                                                          {Kind::Read8, 0x40},
                                                          {Kind::Command, 0x80},
                                                          {Kind::Address, 0},
                                                          {Kind::Address, 0},
                                                          {Kind::Address, 1},
                                                          {Kind::Address, 0},
                                                          {Kind::Write32, 0x04030201},
                                                          {Kind::Write8, 0x05},
                                                          {Kind::Command, 0x10}}));
    Chip().ClearRecorded();
    EXPECT_TRUE(Chip().Recorded().empty());
}

// Faults: each sets up a chip, does one thing, and checks what the flash holds.
TEST_F(SimulatedChip, FactoryBadBlocksAreMarkedAndNeverErase) {
    NandFaults faults;
    faults.badBlocks = {5, 1023, 5000};
    Make(faults);
    EXPECT_EQ(Raw(5 * 64, 2048 + 5, 1)[0], 0x00);
    EXPECT_EQ(Raw(1023 * 64, 2048 + 5, 1)[0], 0x00);
    EXPECT_EQ(Raw(5 * 64 + 1, 2048 + 5, 1)[0], 0xFF); // only the first page
    EXPECT_EQ(Raw(6 * 64, 2048 + 5, 1)[0], 0xFF);
    EXPECT_EQ(Port().Erase(5), kReadyFail);
    EXPECT_EQ(Raw(5 * 64, 2048 + 5, 1)[0], 0x00);
    EXPECT_EQ(Port().Erase(6), kReady);
}

TEST_F(SimulatedChip, EraseFailsChangeNothing) {
    Port().Program(64 * 9, 0, {0x00});
    Chip().Faults().eraseFails = {9};
    EXPECT_EQ(Port().Erase(9), kReadyFail);
    EXPECT_EQ(Raw(64 * 9, 0, 1)[0], 0x00);
}

TEST_F(SimulatedChip, ProgramFailsChangeNothingWhileReportingSuccess) {
    Chip().Faults().programFails = {77};
    EXPECT_EQ(Port().Program(77, 0, {0x00, 0x00}), kReady);
    EXPECT_EQ(Raw(77, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(Port().Program(78, 0, {0x00}), kReady);
    EXPECT_EQ(Raw(78, 0, 1)[0], 0x00);
}

struct FlipCase {
    const char* name;
    friend void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }
    platform::sim::ReadFlip flip;
    std::vector<std::pair<uint32_t, uint32_t>> flipped; // (column of the page, bit) read flipped
    bool secondReadClean;
};

class SimulatedChipReadFlip : public SimulatedChip,
                              public ::testing::WithParamInterface<FlipCase> {};

// The (column, bit) places where two reads of a page differ.
std::vector<std::pair<uint32_t, uint32_t>> FlippedPlaces(const std::vector<uint8_t>& a,
                                                         const std::vector<uint8_t>& b) {
    std::vector<std::pair<uint32_t, uint32_t>> places;
    for (uint32_t i = 0; i < a.size(); ++i) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (((a[i] ^ b[i]) >> bit) & 1u) {
                places.emplace_back(i, bit);
            }
        }
    }
    return places;
}

TEST_P(SimulatedChipReadFlip, DeliversFlippedBitsAndKeepsTheFlash) {
    const FlipCase& c = GetParam();
    const auto before = Raw(c.flip.page, 0, 2112);
    Chip().Faults().readFlips = {c.flip};
    // Read the page chunk by chunk, then the spare area, as the driver does.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> got;
        for (uint32_t k = 0; k < 4; ++k) {
            const auto chunk = Port().Read(c.flip.page, 512 * k, 512);
            got.insert(got.end(), chunk.begin(), chunk.end());
        }
        const auto spare = Port().Read(c.flip.page, 2048, 64);
        got.insert(got.end(), spare.begin(), spare.end());
        SCOPED_TRACE("pass " + std::to_string(pass));
        const auto expected = pass == 0 || !c.secondReadClean
                                  ? c.flipped
                                  : std::vector<std::pair<uint32_t, uint32_t>>{};
        EXPECT_EQ(FlippedPlaces(got, before), expected);
    }
    EXPECT_EQ(Raw(c.flip.page, 0, 2112), before);
    EXPECT_TRUE(FlippedPlaces(Port().Read(c.flip.page + 1, 0, 2112), Raw(c.flip.page + 1, 0, 2112))
                    .empty());
}

using platform::sim::kSpareFlipChunk;
INSTANTIATE_TEST_SUITE_P(
    Flips, SimulatedChipReadFlip,
    ::testing::Values(
        FlipCase{"OneBit", {12, 0, 1, false}, {{17, 3}}, false},
        FlipCase{"TwoBits", {12, 3, 2, false}, {{1536 + 17, 3}, {1536 + 300, 5}}, false},
        FlipCase{"OneBitOnce", {12, 2, 1, true}, {{1024 + 17, 3}}, true},
        FlipCase{"TwoBitsOnce", {12, 1, 2, true}, {{512 + 17, 3}, {512 + 300, 5}}, true},
        FlipCase{"FirstBitOfAChunk", {12, 1, 1, false, 0, 0}, {{512, 0}}, false},
        // The second bit wraps round to the start of the chunk.
        FlipCase{"LastBitTwoBits", {12, 0, 2, false, 511, 7}, {{282, 1}, {511, 7}}, false},
        // The spare area: the bad-block byte, the reserved flag and a code byte,
        // which no code covers or which are the code.
        FlipCase{"BadBlockByte", {12, kSpareFlipChunk, 1, false, 5, 0}, {{2048 + 5, 0}}, false},
        FlipCase{"ReservedFlagOnce", {12, kSpareFlipChunk, 1, true, 4, 0}, {{2048 + 4, 0}}, true},
        FlipCase{"CodeByteTwoBits",
                 {12, kSpareFlipChunk, 2, false, 8, 6},
                 {{2048 + 8, 6}, {2048 + (8 + 283) % 64, 0}},
                 false}),
    qxtest::CaseName());

TEST_F(SimulatedChip, OnceFlipIsNotUsedUpByAnotherChunksRead) {
    Chip().Faults().readFlips = {{20, 3, 1, true}};
    Port().Read(20, 0, 512);   // chunk 0 only
    Port().Read(20, 2048, 64); // spare only
    ASSERT_EQ(Chip().Faults().readFlips.size(), 1u);
    EXPECT_EQ(FlippedPlaces(Port().Read(20, 1536, 512), std::vector<uint8_t>(512, 0xFF)).size(),
              1u);
    EXPECT_TRUE(Chip().Faults().readFlips.empty());
}

TEST_F(SimulatedChip, PowerCutStopsAllChangesAfterN) {
    Chip().Faults().powerCutAfter = 2;
    EXPECT_EQ(Port().Program(1, 0, {0x00}), kReady);
    EXPECT_EQ(Port().Erase(3), kReady);
    EXPECT_FALSE(Chip().PowerCut());
    EXPECT_EQ(powerCuts_, 0);
    Port().Program(2, 0, {0x00});
    EXPECT_TRUE(Chip().PowerCut());
    Port().Erase(0);
    Port().Program(4, 0, {0x00});
    EXPECT_EQ(powerCuts_, 1);
    EXPECT_EQ(Raw(1, 0, 1)[0], 0x00); // kept: the first N happened
    EXPECT_EQ(Raw(2, 0, 1)[0], 0xFF);
    EXPECT_EQ(Raw(4, 0, 1)[0], 0xFF);
    EXPECT_EQ(Chip().Counters().pagePrograms, 1u);
    EXPECT_EQ(Port().Read(1, 0, 1)[0], 0x00); // reads still answer
}

TEST_F(SimulatedChip, PowerCutAfterZeroTakesNoChangeAtAll) {
    Chip().Faults().powerCutAfter = 0;
    Port().Erase(0);
    EXPECT_TRUE(Chip().PowerCut());
    EXPECT_EQ(powerCuts_, 1);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
}

// A stop from outside (a signal ending the run): no change after it, no
// power-cut action, reads still answer.
TEST_F(SimulatedChip, CutPowerStopsEveryLaterChange) {
    EXPECT_EQ(Port().Program(1, 0, {0x00}), kReady);
    Chip().CutPower();
    EXPECT_TRUE(Chip().PowerCut());
    Port().Program(2, 0, {0x00});
    Port().Erase(0);
    EXPECT_EQ(powerCuts_, 0);
    EXPECT_EQ(Raw(1, 0, 1)[0], 0x00);
    EXPECT_EQ(Raw(2, 0, 1)[0], 0xFF);
    EXPECT_EQ(Chip().Counters().blockErases, 0u);
    EXPECT_EQ(Port().Read(1, 0, 1)[0], 0x00);
}

// Protocol mistakes a driver could make: each is an error the test sees, and
// none changes the flash.
struct ProtocolCase {
    const char* name;
    friend void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(SimulatedNand&)> sequence;
    const char* error;
};

class SimulatedChipProtocolError : public SimulatedChip,
                                   public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(SimulatedChipProtocolError, IsReportedAndChangesNothing) {
    const ProtocolCase& c = GetParam();
    Port().Program(0x40, 0, {0x00});
    const auto before = Raw(0x40, 0, 2112);
    c.sequence(Chip());
    ASSERT_FALSE(Chip().Errors().empty());
    EXPECT_NE(Chip().Errors().front().find(c.error), std::string::npos) << Chip().Errors().front();
    EXPECT_EQ(Raw(0x40, 0, 2112), before);
    EXPECT_EQ(Raw(0x41, 0, 2112), std::vector<uint8_t>(2112, 0xFF));
    Chip().ClearErrors();
    EXPECT_TRUE(Chip().Errors().empty());
}

void Bytes(SimulatedNand& chip, std::initializer_list<uint8_t> address) {
    for (uint8_t a : address) {
        chip.WriteAddress(a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, SimulatedChipProtocolError,
    ::testing::Values(
        ProtocolCase{"UnknownCommand", [](SimulatedNand& c) { c.WriteCommand(0x42); },
                     "unknown command 0x42"},
        ProtocolCase{"ReadWithThreeAddressBytes",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0, 0, 0x41});
                         c.WriteCommand(0x30);
                     },
                     "Read Page: 3 address bytes"},
        ProtocolCase{"ReadWithSixAddressBytes",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0, 0, 0x41, 0, 0, 0});
                         c.WriteCommand(0x30);
                     },
                     "Read Page: 6 address bytes"},
        ProtocolCase{"ReadColumnBeyondThePage",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0x40, 0x08, 0x41, 0});
                         c.WriteCommand(0x30);
                     },
                     "column 2112 beyond the page"},
        ProtocolCase{"ReadRowBeyondTheChip",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0, 0, 0, 0, 1});
                         c.WriteCommand(0x30);
                     },
                     "row 0x10000 beyond the chip"},
        ProtocolCase{"ProgramRowBeyondTheChip",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x80);
                         Bytes(c, {0, 0, 0x41, 0, 2});
                         c.WriteData8(0);
                         c.WriteCommand(0x10);
                     },
                     "Page Program: row 0x20041 beyond the chip"},
        ProtocolCase{"ProgramWithTwoAddressBytes",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x80);
                         Bytes(c, {0, 0});
                         c.WriteData8(0);
                         c.WriteCommand(0x10);
                     },
                     "Page Program: 2 address bytes"},
        ProtocolCase{"ChangeWriteColumnWithOneByte",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x80);
                         Bytes(c, {0, 0, 0x41, 0});
                         c.WriteCommand(0x85);
                         Bytes(c, {0});
                         c.WriteData8(0);
                         c.WriteCommand(0x10);
                     },
                     "Change Write Column: 1 address bytes"},
        ProtocolCase{"ChangeWriteColumnWithoutProgram",
                     [](SimulatedNand& c) { c.WriteCommand(0x85); }, "without 0x80"},
        ProtocolCase{"ProgramConfirmWithoutSetUp", [](SimulatedNand& c) { c.WriteCommand(0x10); },
                     "without 0x80"},
        ProtocolCase{"ReadConfirmWithoutSetUp", [](SimulatedNand& c) { c.WriteCommand(0x30); },
                     "without a read set-up"},
        ProtocolCase{"ReadColumnConfirmWithout05", [](SimulatedNand& c) { c.WriteCommand(0xE0); },
                     "without 0x05"},
        ProtocolCase{"ReadColumnWithNoPageLoaded",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0xFF);
                         c.WriteCommand(0x05);
                     },
                     "no page loaded"},
        ProtocolCase{"EraseConfirmWithoutSetUp", [](SimulatedNand& c) { c.WriteCommand(0xD0); },
                     "without 0x60"},
        ProtocolCase{"EraseWithFourAddressBytes",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x60);
                         Bytes(c, {0, 0, 0x40, 0});
                         c.WriteCommand(0xD0);
                     },
                     "Block Erase: 4 address bytes"},
        ProtocolCase{"EraseRowBeyondTheChip",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x60);
                         Bytes(c, {0x40, 0, 1});
                         c.WriteCommand(0xD0);
                     },
                     "Block Erase: row 0x10040 beyond the chip"},
        ProtocolCase{"AddressOutsideAPhase", [](SimulatedNand& c) { c.WriteAddress(0x12); },
                     "address byte 0x12 outside an address phase"},
        ProtocolCase{"DataOutsideAProgram", [](SimulatedNand& c) { c.WriteData8(0x00); },
                     "written outside a page program"},
        ProtocolCase{"ReadWithNothingToOutput",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0xFF);
                         (void)c.ReadData8();
                     },
                     "nothing to output"},
        ProtocolCase{"ReadPastThePageRegister",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0x3F, 0x08, 0x41, 0});
                         c.WriteCommand(0x30);
                         (void)c.ReadData8();
                         (void)c.ReadData8();
                     },
                     "beyond the page register"},
        ProtocolCase{"WritePastThePageRegister",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x80);
                         Bytes(c, {0x3F, 0x08, 0x41, 0});
                         c.WriteData8(0xFF);
                         c.WriteData8(0x00);
                         c.WriteCommand(0x10);
                     },
                     "beyond the page register"},
        ProtocolCase{"CommandInsideAnAddressPhase",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x00);
                         Bytes(c, {0, 0});
                         c.WriteCommand(0x70);
                     },
                     "inside an unfinished address phase"},
        ProtocolCase{"ReadSetUpDuringAProgram",
                     [](SimulatedNand& c) {
                         c.WriteCommand(0x80);
                         Bytes(c, {0, 0, 0x41, 0});
                         c.WriteData8(0x00);
                         c.WriteCommand(0x00);
                         c.WriteCommand(0x10);
                     },
                     "during a page program"}),
    qxtest::CaseName());

TEST(SimulatedNandConfig, FaultsComeFromTheDeviceSettings) {
    platform::sim::DeviceConfig config;
    config.badBlocks = {3, 7};
    config.eraseFails = {9};
    config.programFails = {100, 101};
    config.readFlips = {{5, 1, 2, true}};
    config.powerCutAfter = 42;
    const NandFaults faults = platform::sim::FaultsFromConfig(config);
    EXPECT_EQ(faults.badBlocks, (std::set<uint32_t>{3, 7}));
    EXPECT_EQ(faults.eraseFails, (std::set<uint32_t>{9}));
    EXPECT_EQ(faults.programFails, (std::set<uint32_t>{100, 101}));
    ASSERT_EQ(faults.readFlips.size(), 1u);
    EXPECT_EQ(faults.readFlips[0].page, 5u);
    EXPECT_EQ(faults.readFlips[0].chunk, 1u);
    EXPECT_EQ(faults.readFlips[0].bits, 2u);
    EXPECT_TRUE(faults.readFlips[0].once);
    EXPECT_EQ(faults.powerCutAfter, std::optional<uint64_t>(42));
    EXPECT_FALSE(platform::sim::FaultsFromConfig({}).powerCutAfter.has_value());
}

class SimulatedNandImage : public ::testing::Test {
protected:
    std::filesystem::path Image() const { return device_.Root() / "nand.img"; }
    qxtest::TestDevice device_;
};

TEST_F(SimulatedNandImage, MissingImageIsCreatedErasedWithTheFactoryBadBlocks) {
    NandFaults faults;
    faults.badBlocks = {2, 600};
    {
        const auto chip = SimulatedNand::OpenImage(Image(), faults);
        ASSERT_TRUE(chip) << chip.ErrorMessage();
        EXPECT_EQ(std::filesystem::file_size(Image()), SimulatedNand::kImageSize);
    }

    std::ifstream in(Image(), std::ios::binary);
    std::vector<char> block(64 * 2112);
    size_t zeros = 0;
    for (uint32_t b = 0; b < 1024 && in.read(block.data(), block.size()); ++b) {
        for (size_t i = 0; i < block.size(); ++i) {
            if (static_cast<uint8_t>(block[i]) != 0xFF) {
                ++zeros;
                EXPECT_TRUE((b == 2 || b == 600) && i == 2048 + 5)
                    << "block " << b << " byte " << i;
                EXPECT_EQ(block[i], 0);
            }
        }
    }
    EXPECT_EQ(zeros, 2u);
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(device_.Root())) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // fs, run, nand.img
}

TEST_F(SimulatedNandImage, ContentSurvivesReopening) {
    {
        const auto opened = SimulatedNand::OpenImage(Image(), {});
        ASSERT_TRUE(opened) << opened.ErrorMessage();
        SimulatedNand& chip = *opened.Value();
        chip.SetWriteProtectLevel(1);
        ChipSession(chip).Program(1000, 5, {0x12, 0x34});
        ChipSession(chip).Erase(999);
    }
    // Factory bad blocks are only marked when the image is made.
    NandFaults faults;
    faults.badBlocks = {1};
    auto opened = SimulatedNand::OpenImage(Image(), faults);
    ASSERT_TRUE(opened) << opened.ErrorMessage();
    const std::unique_ptr<SimulatedNand> chip = opened.Release();
    EXPECT_EQ(chip->Page(1000)[5], 0x12);
    EXPECT_EQ(chip->Page(1000)[6], 0x34);
    EXPECT_EQ(chip->Page(64)[2048 + 5], 0xFF);
    EXPECT_EQ(ChipSession(*chip).Read(1000, 5, 2), (std::vector<uint8_t>{0x12, 0x34}));
    chip->Flush();
}

TEST_F(SimulatedNandImage, AReadOnlyStoreOpensTheFileForReadingAndNeverChangesIt) {
    ASSERT_EQ(qxtest::ErrorOf(SimulatedNand::OpenImage(Image(), {})), "");
    std::filesystem::permissions(Image(), std::filesystem::perms(0444));
    {
        auto store = platform::sim::OpenImageFileReadOnly(Image(), SimulatedNand::kImageSize);
        ASSERT_TRUE(store) << store.ErrorMessage();
        EXPECT_FALSE(qxtest::HeldOpenForWriting(Image()));
        auto chip = SimulatedNand::OverStore(store.Release(), {});
        EXPECT_EQ(chip->Page(1000)[5], 0xFF);
        chip->Page(1000)[5] = 0x00; // stays in this process's memory
        chip->Flush();
    }
    std::ifstream in(Image(), std::ios::binary);
    in.seekg(1000 * 2112 + 5);
    EXPECT_EQ(in.get(), 0xFF);
    const std::string error = qxtest::ErrorOf(platform::sim::OpenImageFileReadOnly(
        device_.Root() / "none.img", SimulatedNand::kImageSize));
    EXPECT_NE(error.find("none.img"), std::string::npos) << error;
}

struct BadImageCase {
    const char* name;
    friend void PrintTo(const BadImageCase& c, std::ostream* os) { *os << c.name; }
    uint64_t size;
};

class SimulatedNandBadImage : public SimulatedNandImage,
                              public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(SimulatedNandBadImage, IsRefusedWithAClearError) {
    const BadImageCase& c = GetParam();
    { std::ofstream out(Image(), std::ios::binary); }
    std::filesystem::resize_file(Image(), c.size);
    const std::string error = qxtest::ErrorOf(SimulatedNand::OpenImage(Image(), {}));
    EXPECT_NE(error.find(std::to_string(c.size) + " bytes"), std::string::npos) << error;
    EXPECT_NE(error.find("138412032"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(Image()), c.size); // left as it was
}

INSTANTIATE_TEST_SUITE_P(Sizes, SimulatedNandBadImage,
                         ::testing::Values(BadImageCase{"Empty", 0},
                                           BadImageCase{"OnePageShort", 138412032 - 2112},
                                           BadImageCase{"WithoutSpareAreas", 134217728},
                                           BadImageCase{"OneByteLong", 138412033}),
                         qxtest::CaseName());

TEST_F(SimulatedNandImage, UnopenableImageGivesAnError) {
    const std::string error =
        qxtest::ErrorOf(SimulatedNand::OpenImage(device_.Root() / "missing-dir" / "nand.img", {}));
    EXPECT_NE(error.find("nand.img"), std::string::npos) << error;
    std::filesystem::create_directory(Image());
    EXPECT_NE(qxtest::ErrorOf(SimulatedNand::OpenImage(Image(), {})), "");
}

TEST(SimulatedNandInstall, InstallReplacesAndRemoveHandsBack) {
    platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory());
    SimulatedNand* first = platform::sim::InstalledSimulatedNand();
    ASSERT_NE(first, nullptr);
    platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory());
    EXPECT_NE(platform::sim::InstalledSimulatedNand(), nullptr);
    auto removed = platform::sim::RemoveSimulatedNand();
    EXPECT_TRUE(removed);
    EXPECT_EQ(platform::sim::InstalledSimulatedNand(), nullptr);
    EXPECT_FALSE(platform::sim::RemoveSimulatedNand());
}

} // namespace
