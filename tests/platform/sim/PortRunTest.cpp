// Runs of data register accesses: the simulated chip moves a run at once, and
// must end up exactly where the single accesses the run stands for would leave
// it (bytes delivered, page register, flash, counters, errors, used-up flips).
// The memory-mapped window issues one volatile access per byte or word.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/NandPort.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/support/ObservedPort.h"
#include "tests/support/TestNames.h"
#include "tools/common/Lcg.h"

namespace {

using platform::DataWidth;
using platform::NandPort;
using platform::sim::NandFaults;
using platform::sim::PortAccess;
using platform::sim::ReadFlip;
using platform::sim::SimulatedNand;
using qxtest::ObservedPort;
using tools::LcgBytes;

constexpr uint32_t kPage = 5;
constexpr uint32_t kPageBytes = SimulatedNand::kPageSize;

// What a script did: every byte the port delivered, in order.
using Delivered = std::vector<uint8_t>;

// Port-level steps a script is made of.
struct Session {
    NandPort& port;
    Delivered& delivered;

    void Address(uint32_t column, uint32_t row) {
        port.WriteAddress(static_cast<uint8_t>(column));
        port.WriteAddress(static_cast<uint8_t>(column >> 8));
        port.WriteAddress(static_cast<uint8_t>(row));
        port.WriteAddress(static_cast<uint8_t>(row >> 8));
    }
    void StartProgram(uint32_t column) {
        port.WriteCommand(0x80);
        Address(column, kPage);
    }
    void StartRead(uint32_t column) {
        port.WriteCommand(0x00);
        Address(column, kPage);
        port.WriteCommand(0x30);
        port.WriteCommand(0x00);
    }
    void Read(size_t count, DataWidth width, size_t misalign = 0) {
        std::vector<uint8_t> buffer(count + misalign);
        port.ReadData(buffer.data() + misalign, count, width);
        delivered.insert(delivered.end(), buffer.begin() + misalign, buffer.end());
    }
    void Write(const std::vector<uint8_t>& bytes, DataWidth width, size_t misalign = 0) {
        std::vector<uint8_t> buffer(misalign);
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        port.WriteData(buffer.data() + misalign, bytes.size(), width);
    }
};

const std::vector<uint8_t> kPageData = LcgBytes(kPageBytes, 40);

std::vector<uint8_t> DataBytes(size_t at, size_t count) {
    return {kPageData.begin() + at, kPageData.begin() + at + count};
}

struct RunCase {
    const char* name;
    NandFaults faults;
    std::function<void(Session&)> script;
};

NandFaults Flip(uint32_t chunk, uint32_t bits, bool once) {
    NandFaults faults;
    faults.readFlips = {ReadFlip{kPage, chunk, bits, once}};
    return faults;
}

const RunCase kRunCases[] = {
    {"WholePageAsWordsThenBytes",
     {},
     [](Session& s) {
         s.StartProgram(0);
         s.Write(DataBytes(0, 2048), DataWidth::Bits32);
         s.Write(DataBytes(2048, 64), DataWidth::Bits8);
         s.port.WriteCommand(0x10);
         s.StartRead(0);
         s.Read(2048, DataWidth::Bits32);
         s.Read(64, DataWidth::Bits8);
     }},
    {"MisalignedBuffersAndAWordRunWithATail",
     {},
     [](Session& s) {
         s.StartProgram(512);
         s.Write(DataBytes(512, 515), DataWidth::Bits32, 1);
         s.port.WriteCommand(0x10);
         s.StartRead(510);
         s.Read(519, DataWidth::Bits32, 3);
     }},
    {"WriteRunPastThePageRegister",
     {},
     [](Session& s) {
         s.StartProgram(2100);
         s.Write(DataBytes(0, 20), DataWidth::Bits8);
         s.port.WriteCommand(0x10);
         s.StartRead(2096);
         s.Read(16, DataWidth::Bits8);
     }},
    {"ReadRunPastThePageRegister",
     {},
     [](Session& s) {
         s.StartRead(2100);
         s.Read(20, DataWidth::Bits32);
     }},
    {"WriteRunOutsideAProgram", {}, [](Session& s) { s.Write(DataBytes(0, 6), DataWidth::Bits8); }},
    {"WriteRunAfterABadAddress",
     {},
     [](Session& s) {
         s.port.WriteCommand(0x80);
         s.Address(4000, kPage);
         s.Write(DataBytes(0, 8), DataWidth::Bits8);
         s.port.WriteCommand(0x10);
     }},
    {"ReadRunOfTheStatus",
     {},
     [](Session& s) {
         s.port.WriteCommand(0x70);
         s.Read(6, DataWidth::Bits32);
     }},
    {"ReadRunWithNothingToOutput", {}, [](Session& s) { s.Read(3, DataWidth::Bits8); }},
    {"OnceFlipUsedUpByARunThatStartsInItsChunk", Flip(1, 1, true),
     [](Session& s) {
         s.StartRead(600);
         s.Read(8, DataWidth::Bits8);
         s.StartRead(512);
         s.Read(512, DataWidth::Bits32);
     }},
    {"OnceFlipUsedUpByARunThatCrossesIntoItsChunk", Flip(2, 1, true),
     [](Session& s) {
         s.StartRead(1000);
         s.Read(100, DataWidth::Bits32);
         s.StartRead(1024);
         s.Read(512, DataWidth::Bits32);
     }},
    {"OnceFlipKeptByARunThatEndsBeforeItsChunk", Flip(3, 1, true),
     [](Session& s) {
         s.StartRead(1024);
         s.Read(512, DataWidth::Bits32);
         s.StartRead(1536);
         s.Read(512, DataWidth::Bits32);
     }},
    {"StandingFlipOnEveryRead", Flip(0, 2, false),
     [](Session& s) {
         s.StartRead(0);
         s.Read(512, DataWidth::Bits32);
         s.StartRead(0);
         s.Read(512, DataWidth::Bits8);
     }},
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

// Everything a script can leave behind on a chip.
struct Outcome {
    Delivered delivered;
    std::vector<uint8_t> page;
    platform::sim::NandCounters counters;
    std::vector<std::string> errors;
    size_t flipsLeft;
};

Outcome RunOn(const RunCase& c, bool singleAccesses) {
    auto chip = SimulatedNand::CreateInMemory(c.faults);
    chip->SetWriteProtectLevel(1);
    // A fresh page already holding data, for the cases that only read.
    std::memcpy(chip->Page(kPage), kPageData.data(), kPageBytes);
    // The stand-in port has no runs of its own: it issues the single accesses.
    ObservedPort single(*chip, [] {});
    Outcome outcome;
    Session session{singleAccesses ? static_cast<NandPort&>(single) : *chip, outcome.delivered};
    c.script(session);
    outcome.page.assign(chip->Page(kPage), chip->Page(kPage) + kPageBytes);
    outcome.counters = chip->Counters();
    outcome.errors = chip->Errors();
    outcome.flipsLeft = chip->Faults().readFlips.size();
    return outcome;
}

class PortRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(PortRun, LeavesTheChipAsItsSingleAccessesWould) {
    const Outcome run = RunOn(GetParam(), false);
    const Outcome single = RunOn(GetParam(), true);
    EXPECT_EQ(run.delivered, single.delivered);
    EXPECT_EQ(run.page, single.page);
    EXPECT_EQ(run.counters.pageReads, single.counters.pageReads);
    EXPECT_EQ(run.counters.pagePrograms, single.counters.pagePrograms);
    EXPECT_EQ(run.counters.bytesRead, single.counters.bytesRead);
    EXPECT_EQ(run.counters.bytesWritten, single.counters.bytesWritten);
    EXPECT_EQ(run.errors, single.errors);
    EXPECT_EQ(run.flipsLeft, single.flipsLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortRun, ::testing::ValuesIn(kRunCases), qxtest::CaseName());

// While the chip records, a run records the accesses it stands for.
TEST(PortRunRecording, RecordsTheSingleAccesses) {
    auto chip = SimulatedNand::CreateInMemory();
    chip->SetWriteProtectLevel(1);
    chip->SetRecording(true);
    Delivered unused;
    Session s{*chip, unused};
    s.StartProgram(0);
    s.Write({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, DataWidth::Bits32);
    s.Write({0x07}, DataWidth::Bits8);
    using Kind = PortAccess::Kind;
    const std::vector<PortAccess> data(chip->Recorded().end() - 4, chip->Recorded().end());
    EXPECT_EQ(data, (std::vector<PortAccess>{{Kind::Write32, 0x04030201},
                                             {Kind::Write8, 0x05},
                                             {Kind::Write8, 0x06},
                                             {Kind::Write8, 0x07}}));
}

// The real window: the data register is the first word of a plain memory
// stand-in, so reads see its bytes and the last write stays in it.
struct WindowCase {
    const char* name;
    DataWidth width;
    size_t count;
    std::vector<uint8_t> read;   // what a run of `count` reads delivers
    std::vector<uint8_t> window; // the register's four bytes after a run of writes
};

const WindowCase kWindowCases[] = {
    {"Bytes", DataWidth::Bits8, 3, {0x11, 0x11, 0x11}, {0xA3, 0x22, 0x33, 0x44}},
    {"Words",
     DataWidth::Bits32,
     8,
     {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44},
     {0xA5, 0xA6, 0xA7, 0xA8}},
    {"WordsWithATail",
     DataWidth::Bits32,
     6,
     {0x11, 0x22, 0x33, 0x44, 0x11, 0x11},
     {0xA6, 0xA2, 0xA3, 0xA4}},
};

// Runs long enough for the whole-word steps of an aligned buffer, from buffers
// on and off a word boundary: the same register words in the same order.
TEST(MemoryMappedRunLong, MovesEveryWordInOrderFromAnyAlignment) {
    constexpr uint8_t kRegisterWord[4] = {0x11, 0x22, 0x33, 0x44};
    alignas(4) std::array<uint8_t, 32> window{};
    platform::MemoryMappedNandPort port(window.data());
    for (const size_t count : {32, 36, 70, 512}) {
        for (const size_t offset : {0, 1, 2, 3}) {
            SCOPED_TRACE("count " + std::to_string(count) + " offset " + std::to_string(offset));
            std::vector<uint8_t> buffer(count + 8);
            uint8_t* run =
                buffer.data() + (4 - reinterpret_cast<uintptr_t>(buffer.data()) % 4) % 4 + offset;
            std::memcpy(window.data(), kRegisterWord, 4);
            port.ReadData(run, count, DataWidth::Bits32);
            for (size_t i = 0; i < count; ++i) {
                // Whole words, then the tail's byte accesses of the register's first byte.
                ASSERT_EQ(run[i], i < count - count % 4 ? kRegisterWord[i % 4] : kRegisterWord[0]);
            }
            for (size_t i = 0; i < count; ++i) {
                run[i] = static_cast<uint8_t>(i);
            }
            port.WriteData(run, count, DataWidth::Bits32);
            // The last access: a word of the last four whole bytes, or the tail's last byte.
            const size_t last = count % 4 == 0 ? count - 4 : count - 1;
            EXPECT_EQ(window[0], static_cast<uint8_t>(last));
            if (count % 4 == 0) {
                EXPECT_EQ(std::vector<uint8_t>(window.begin(), window.begin() + 4),
                          std::vector<uint8_t>(run + last, run + count));
            }
        }
    }
}

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

class MemoryMappedRun : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        window_.fill(0);
        std::memcpy(window_.data(), kRegister, sizeof kRegister);
    }
    static constexpr uint8_t kRegister[4] = {0x11, 0x22, 0x33, 0x44};
    alignas(4) std::array<uint8_t, 32> window_{};
};

TEST_P(MemoryMappedRun, ReadsTheDataRegister) {
    platform::MemoryMappedNandPort port(window_.data());
    std::vector<uint8_t> bytes(GetParam().count);
    port.ReadData(bytes.data(), bytes.size(), GetParam().width);
    EXPECT_EQ(bytes, GetParam().read);
}

TEST_P(MemoryMappedRun, WritesTheDataRegisterOnly) {
    platform::MemoryMappedNandPort port(window_.data());
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i <= GetParam().count; ++i) {
        bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    port.WriteData(bytes.data(), bytes.size(), GetParam().width);
    EXPECT_EQ(std::vector<uint8_t>(window_.begin(), window_.begin() + 4), GetParam().window);
    EXPECT_EQ(std::vector<uint8_t>(window_.begin() + 4, window_.end()),
              std::vector<uint8_t>(28, 0x00));
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryMappedRun, ::testing::ValuesIn(kWindowCases),
                         qxtest::CaseName());

} // namespace
