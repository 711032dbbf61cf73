#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "platform/Kernel.h"
#include "platform/Types.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedKernel.h"
#include "platform/sim/SimulatedNand.h"
#include "tests/support/TestNames.h"

namespace {

using platform::sim::SimulatedNand;

class SimulatedKernel : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sim::InstallSimulatedNand(SimulatedNand::CreateInMemory());
        chip_ = platform::sim::InstalledSimulatedNand();
    }
    void TearDown() override { platform::sim::RemoveSimulatedNand(); }
    SimulatedNand* chip_ = nullptr;
};

TEST_F(SimulatedKernel, KernelModeIsPerThreadAndSwitchReturnsThePreviousMode) {
    const bool initial = platform::sim::IsKernelMode();
    EXPECT_FALSE(initial);
    EXPECT_FALSE(platform::SetKMode(true));
    EXPECT_TRUE(platform::sim::IsKernelMode());
    bool otherThreadMode = true;
    std::thread([&] { otherThreadMode = platform::sim::IsKernelMode(); }).join();
    EXPECT_FALSE(otherThreadMode);
    EXPECT_TRUE(platform::SetKMode(true));
    EXPECT_TRUE(platform::SetKMode(false));
    EXPECT_FALSE(platform::sim::IsKernelMode());
}

struct BoardCase {
    const char* name;
    friend void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }
    uint32_t request;
    uint32_t gpio;
    uint32_t level;
    uint32_t inputSize;
    bool accepted;
};

class SimulatedKernelBoardControl : public SimulatedKernel,
                                    public ::testing::WithParamInterface<BoardCase> {};

TEST_P(SimulatedKernelBoardControl, DrivesOnlyTheFlashWriteProtectLine) {
    const BoardCase& c = GetParam();
    chip_->SetWriteProtectLevel(c.level == 0 ? 1 : 0);
    const uint32_t before = chip_->WriteProtectLevel();
    uint8_t input[68] = {};
    std::memcpy(input, &c.request, 4);
    std::memcpy(input + 4, &c.gpio, 4);
    std::memcpy(input + 8, &c.level, 4);
    uint8_t output[68] = {};
    EXPECT_EQ(platform::KernelIoControl(platform::kIoctlBoardControl, input, c.inputSize, output,
                                        sizeof output, nullptr),
              c.accepted);
    EXPECT_EQ(chip_->WriteProtectLevel(), c.accepted ? (c.level != 0 ? 1u : 0u) : before);
}

INSTANTIATE_TEST_SUITE_P(Requests, SimulatedKernelBoardControl,
                         ::testing::Values(BoardCase{"RaiseLine", 6, 134, 1, 68, true},
                                           BoardCase{"LowerLine", 6, 134, 0, 68, true},
                                           BoardCase{"OtherGpio", 6, 135, 1, 68, false},
                                           BoardCase{"OtherRequest", 5, 134, 1, 68, false},
                                           BoardCase{"RecordTooShort", 6, 134, 1, 11, false}),
                         qxtest::CaseName());

TEST_F(SimulatedKernel, BoardControlWithoutARecordOrChipIsRefused) {
    EXPECT_FALSE(
        platform::KernelIoControl(platform::kIoctlBoardControl, nullptr, 68, nullptr, 0, nullptr));
    platform::sim::RemoveSimulatedNand();
    uint32_t input[17] = {6, 134, 1};
    EXPECT_FALSE(
        platform::KernelIoControl(platform::kIoctlBoardControl, input, 68, nullptr, 0, nullptr));
}

TEST_F(SimulatedKernel, UnknownControlCodeIsRefusedAsNotSupported) {
    uint32_t input[17] = {6, 134, 1};
    EXPECT_FALSE(platform::KernelIoControl(0x01010000, input, 68, nullptr, 0, nullptr));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotSupported);
    EXPECT_EQ(chip_->WriteProtectLevel(), 0u);
}

TEST_F(SimulatedKernel, RebootRequestGoesToTheHandler) {
    int reboots = 0;
    platform::sim::SetRebootHandler([&] { ++reboots; });
    EXPECT_TRUE(
        platform::KernelIoControl(platform::kIoctlHalReboot, nullptr, 0, nullptr, 0, nullptr));
    platform::sim::SetRebootHandler({});
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(chip_->WriteProtectLevel(), 0u);
}

struct MapCase {
    const char* name;
    friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
    uint64_t address;
    uint32_t size;
    bool mapsChip;
};

class SimulatedKernelMapIoSpace : public SimulatedKernel,
                                  public ::testing::WithParamInterface<MapCase> {};

TEST_P(SimulatedKernelMapIoSpace, GivesTheChipForTheNandWindowOnly) {
    const MapCase& c = GetParam();
    platform::NandPort* port = platform::MapIoSpace(c.address, c.size, false);
    EXPECT_EQ(port, c.mapsChip ? static_cast<platform::NandPort*>(chip_) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Windows, SimulatedKernelMapIoSpace,
                         ::testing::Values(MapCase{"NandWindow", 0x9C000000, 32, true},
                                           MapCase{"OtherAddress", 0x9C000020, 32, false},
                                           MapCase{"LargerSize", 0x9C000000, 64, false},
                                           MapCase{"SmallerSize", 0x9C000000, 16, false}),
                         qxtest::CaseName());

TEST_F(SimulatedKernel, NoWindowWithoutAnInstalledChip) {
    platform::sim::RemoveSimulatedNand();
    EXPECT_EQ(platform::MapIoSpace(platform::kNandWindowAddress, platform::kNandWindowSize, false),
              nullptr);
}

} // namespace
