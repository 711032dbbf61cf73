// Every device access of the driver happens in kernel mode, and every call
// hands back the mode its caller had.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "nand/Fmd.h"
#include "nand/FmdDriver.h"
#include "platform/Kernel.h"
#include "tests/nand/NandTestSupport.h"

namespace {

using namespace nandtest;

struct BracketCase {
    const char* name;
    friend void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(nand::FmdDriver&)> call;
};

class FmdKernelModeBracket : public ChipTest,
                             public ::testing::WithParamInterface<std::tuple<BracketCase, bool>> {};

TEST_P(FmdKernelModeBracket, DeviceAccessInKernelModeAndModeRestored) {
    const auto& [c, callerMode] = GetParam();
    int userModeAccesses = 0;
    ObservedPort observed(Chip(), [&] { userModeAccesses += KernelMode() ? 0 : 1; });
    nand::FmdDriver driver(nand::kBoardAddressCycles, [&] { return &observed; });
    const bool before = platform::SetKMode(callerMode);
    c.call(driver);
    EXPECT_EQ(KernelMode(), callerMode);
    platform::SetKMode(before);
    EXPECT_EQ(userModeAccesses, 0);
}

const std::vector<uint8_t>& BracketPage() {
    static const auto page = LcgBytes(kNandPageSize, 12);
    return page;
}

void ReadOnePage(nand::FmdDriver& d, uint32_t sector) {
    std::vector<uint8_t> b(kNandPageSize);
    static_cast<void>(d.ReadSector(sector, b.data(), nullptr, 1));
}

const BracketCase kBracketCases[] = {
    {"Init", [](nand::FmdDriver& d) { static_cast<void>(d.Init()); }},
    {"ReadSector",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         ReadOnePage(d, 1);
     }},
    {"FailingRead",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         ReadOnePage(d, 70000);
     }},
    {"ReadExpectingContent",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         std::vector<uint8_t> b(kNandPageSize);
         static_cast<void>(d.Read({1, 1, b.data(), nullptr, d.Filled(0xAA)}));
     }},
    {"WriteSector",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.WriteSector(1, BracketPage().data(), nullptr, 1));
     }},
    {"WriteBothNull",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.WriteSector(1, nullptr, nullptr, 1));
     }},
    {"WriteOfContent",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.Write({1, 2, d.Filled(0x55)}));
     }},
    {"EraseBlock",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.EraseBlock(3));
     }},
    {"GetBlockStatus",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.GetBlockStatus(3));
     }},
    {"SetBlockStatus",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.SetBlockStatus(3, 0x0E));
     }},
    {"MarkBlockBad",
     [](nand::FmdDriver& d) {
         static_cast<void>(d.Init());
         static_cast<void>(d.MarkBlockBad(3));
     }},
    {"BeforeInit", [](nand::FmdDriver& d) { ReadOnePage(d, 1); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, FmdKernelModeBracket,
                         ::testing::Combine(::testing::ValuesIn(kBracketCases), ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_FromKernelMode" : "_FromUserMode");
                         });

TEST_F(FmdOnChip, EntryPointsRestoreTheCallersMode) {
    for (bool mode : {false, true}) {
        SCOPED_TRACE(mode ? "kernel mode" : "user mode");
        const bool before = platform::SetKMode(mode);
        std::vector<uint8_t> page(kNandPageSize);
        static_cast<void>(FMD_Init(nullptr, nullptr, nullptr));
        EXPECT_EQ(KernelMode(), mode);
        static_cast<void>(FMD_WriteSector(2, page.data(), nullptr, 1));
        EXPECT_EQ(KernelMode(), mode);
        static_cast<void>(FMD_ReadSector(2, page.data(), nullptr, 1));
        EXPECT_EQ(KernelMode(), mode);
        static_cast<void>(FMD_EraseBlock(0));
        EXPECT_EQ(KernelMode(), mode);
        static_cast<void>(FMD_SetBlockStatus(0, 0x0A));
        EXPECT_EQ(KernelMode(), mode);
        static_cast<void>(FMD_GetBlockStatus(0));
        EXPECT_EQ(KernelMode(), mode);
        platform::SetKMode(before);
    }
}

} // namespace
