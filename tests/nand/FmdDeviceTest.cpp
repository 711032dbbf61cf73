// The driver and its device: the geometry it reports, a window that cannot be
// mapped, a chip that never becomes ready, and an image file as the flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "platform/NandPort.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/InstalledNand.h"
#include "tests/nand/NandTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

namespace {

using namespace nandtest;

TEST_F(FmdOnChip, GetInfoReportsTheGeometry) {
    FlashInfo info;
    ASSERT_EQ(FMD_GetInfo(&info), 1);
    EXPECT_EQ(info.flashType, 0u);
    EXPECT_EQ(info.numBlocks, 1024u);
    EXPECT_EQ(info.bytesPerBlock, 0x20000u);
    EXPECT_EQ(info.sectorsPerBlock, 64);
    EXPECT_EQ(info.dataBytesPerSector, 2048);
    EXPECT_EQ(FMD_GetInfo(nullptr), 0);
}

TEST(FmdWithoutChip, InitFailsWhenTheWindowCannotBeMapped) {
    platform::sim::RemoveSimulatedNand();
    nand::FmdDriver driver;
    QuietDebug quiet;
    EXPECT_EQ(driver.Init(), nullptr);
    std::vector<uint8_t> page(kNandPageSize);
    EXPECT_EQ(driver.ReadSector(0, page.data(), nullptr, 1), 0);
    EXPECT_EQ(driver.WriteSector(0, page.data(), nullptr, 1), 0);
    EXPECT_EQ(driver.EraseBlock(0), 0);
    EXPECT_EQ(driver.GetBlockStatus(0), BLOCK_STATUS_UNKNOWN);
    EXPECT_EQ(driver.MarkBlockBad(0), 0);
    EXPECT_FALSE(KernelMode());
}

// A window whose chip stops answering "ready" once `hung` is set; each status
// read of a hung chip takes a millisecond of device time.
class HangingPort : public platform::NandPort {
public:
    HangingPort(platform::NandPort& chip, platform::sim::ManualClock& clock)
        : chip_(chip), clock_(clock) {}
    bool hung = false;
    void WriteCommand(uint8_t c) override { chip_.WriteCommand(c); }
    void WriteAddress(uint8_t a) override { chip_.WriteAddress(a); }
    uint8_t ReadData8() override {
        if (!hung) {
            return chip_.ReadData8();
        }
        clock_.Advance(1);
        return 0x00;
    }
    uint32_t ReadData32() override { return chip_.ReadData32(); }
    void WriteData8(uint8_t v) override { chip_.WriteData8(v); }
    void WriteData32(uint32_t v) override { chip_.WriteData32(v); }

private:
    platform::NandPort& chip_;
    platform::sim::ManualClock& clock_;
};

struct TimeoutCase {
    const char* name;
    friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
    std::function<int64_t(nand::FmdDriver&)> call;
    int64_t expected;
};

class FmdReadyWaitTimeout : public ChipTest, public ::testing::WithParamInterface<TimeoutCase> {
protected:
    platform::sim::ManualClock clock; // moved on by the hung chip's status reads
};

TEST_P(FmdReadyWaitTimeout, FailsTheOperationInsteadOfHanging) {
    const TimeoutCase& c = GetParam();
    HangingPort port(Chip(), clock);
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &port; });
    ASSERT_NE(driver.Init(), nullptr);
    port.hung = true;
    qxtest::DebugCapture capture;
    EXPECT_EQ(c.call(driver), c.expected);
    EXPECT_TRUE(capture.Contains("FMD: ERROR - NAND device not ready after 1000 ms"));
    EXPECT_FALSE(KernelMode());
    EXPECT_EQ(Chip().WriteProtectLevel(), 0u);
}

const std::vector<uint8_t>& TimeoutPage() {
    static const auto page = LcgBytes(kNandPageSize, 19);
    return page;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FmdReadyWaitTimeout,
    ::testing::Values(
        TimeoutCase{"Init", [](nand::FmdDriver& d) { return int64_t{d.Init() != nullptr}; }, 0},
        TimeoutCase{"ReadSector",
                    [](nand::FmdDriver& d) {
                        std::vector<uint8_t> b(kNandPageSize);
                        return int64_t{d.ReadSector(4, b.data(), nullptr, 1)};
                    },
                    0},
        TimeoutCase{"SpareRead",
                    [](nand::FmdDriver& d) {
                        SectorInfo sector;
                        return int64_t{d.ReadSector(4, nullptr, &sector, 1)};
                    },
                    0},
        TimeoutCase{"WriteSector",
                    [](nand::FmdDriver& d) {
                        return int64_t{d.WriteSector(4, TimeoutPage().data(), nullptr, 1)};
                    },
                    0},
        TimeoutCase{"EraseBlock", [](nand::FmdDriver& d) { return int64_t{d.EraseBlock(4)}; }, 0},
        TimeoutCase{"GetBlockStatus",
                    [](nand::FmdDriver& d) { return int64_t{d.GetBlockStatus(4)}; },
                    BLOCK_STATUS_UNKNOWN},
        TimeoutCase{"MarkBlockBad", [](nand::FmdDriver& d) { return int64_t{d.MarkBlockBad(4)}; },
                    0},
        TimeoutCase{"SetBlockStatus",
                    [](nand::FmdDriver& d) { return int64_t{d.SetBlockStatus(4, 0x08)}; }, 0}),
    qxtest::CaseName());

// The image file is the flash: what one process writes, the next one reads.
TEST(FmdOnImage, SectorsWrittenSurviveReopeningTheImage) {
    qxtest::TestDevice device;
    const auto image = device.Root() / "nand.img";
    const auto pages = LcgBytes(2 * kNandPageSize, 20);
    {
        auto chip = SimulatedNand::OpenImage(image, {});
        ASSERT_TRUE(chip) << chip.ErrorMessage();
        platform::sim::InstallSimulatedNand(chip.Release());
        ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
        ASSERT_EQ(FMD_WriteSector(64 * 100 + 7, pages.data(), nullptr, 2), 1);
        ASSERT_EQ(FMD_SetBlockStatus(100, BLOCK_STATUS_RESERVED), 1);
        platform::sim::RemoveSimulatedNand();
    }
    EXPECT_EQ(std::filesystem::file_size(image), SimulatedNand::kImageSize);

    auto chip = SimulatedNand::OpenImage(image, {});
    ASSERT_TRUE(chip) << chip.ErrorMessage();
    platform::sim::InstallSimulatedNand(chip.Release());
    ASSERT_NE(FMD_Init(nullptr, nullptr, nullptr), nullptr);
    std::vector<uint8_t> back(2 * kNandPageSize);
    EXPECT_EQ(FMD_ReadSector(64 * 100 + 7, back.data(), nullptr, 2), 1);
    EXPECT_EQ(back, pages);
    EXPECT_EQ(FMD_GetBlockStatus(100), BLOCK_STATUS_RESERVED);
    EXPECT_EQ(FMD_GetBlockStatus(101), 0u);
    platform::sim::RemoveSimulatedNand();
}

} // namespace
