#include "nand/Fmd.h"

#include "nand/FmdDriver.h"
#include "platform/Kernel.h"

// The driver's entry points: thin forwards to the process-wide driver, which
// keeps the window mapping for the whole process.

void* FMD_Init(const char16_t* /*registryPath*/, void* /*registryIn*/, void* /*registryOut*/) {
    // The result is the driver's port object; it is null when the window cannot be mapped or the
    // chip does not become ready after its reset.
    return nand::ProcessFmdDriver().Init();
}

int32_t FMD_GetInfo(FlashInfo* info) {
    return nand::ProcessFmdDriver().GetInfo(info);
}

int32_t FMD_ReadSector(uint32_t sector, uint8_t* data, SectorInfo* spare, uint32_t count) {
    return nand::ProcessFmdDriver().ReadSector(sector, data, spare, count);
}

int32_t FMD_WriteSector(uint32_t sector, const uint8_t* data, const SectorInfo* spare,
                        uint32_t count) {
    return nand::ProcessFmdDriver().WriteSector(sector, data, spare, count);
}

int32_t FMD_EraseBlock(uint32_t block) {
    return nand::ProcessFmdDriver().EraseBlock(block);
}

uint32_t FMD_GetBlockStatus(uint32_t block) {
    return nand::ProcessFmdDriver().GetBlockStatus(block);
}

int32_t FMD_SetBlockStatus(uint32_t block, uint32_t status) {
    return nand::ProcessFmdDriver().SetBlockStatus(block, status);
}

int32_t MarkBlockBad(uint32_t block) {
    return nand::ProcessFmdDriver().MarkBlockBad(block);
}

// The flash steps' reads and programs: the same traffic as the FMD_ calls they
// stand for, with what those calls cannot tell.

SectorRead ReadSectorChecked(uint32_t sector, uint8_t* data) {
    if (data == nullptr) {
        return SectorRead::Failed;
    }
    return nand::ProcessFmdDriver().Read({sector, 1, data}).Outcome();
}

int32_t WriteFilledSector(uint32_t sector, uint8_t value) {
    nand::FmdDriver& driver = nand::ProcessFmdDriver();
    return driver.Write({sector, 1, driver.Filled(value)}).written ? 1 : 0;
}

FilledRead ReadFilledSector(uint32_t sector, uint8_t* data, uint8_t value) {
    if (data == nullptr) {
        return FilledRead::Other;
    }
    nand::FmdDriver& driver = nand::ProcessFmdDriver();
    const nand::SectorReadResult read =
        driver.Read({sector, 1, data, nullptr, driver.Filled(value)});
    return read.readable && !read.codesDiffered && read.asExpected ? FilledRead::Filled
                                                                   : FilledRead::Other;
}

VerifiedWrite WriteVerifiedSector(uint32_t sector, const uint8_t* data, uint8_t* readBack) {
    if (data == nullptr || readBack == nullptr) {
        return VerifiedWrite::Failed;
    }
    nand::FmdDriver& driver = nand::ProcessFmdDriver();
    const nand::SectorWriteResult written =
        driver.Write({sector, 1, nand::SectorContent::Pages(data)});
    if (!written.written) {
        return VerifiedWrite::Failed;
    }
    // The chunks that come back as written take the codes sent for them.
    const nand::SectorReadResult read =
        driver.Read({sector, 1, readBack, nullptr, written.Programmed()});
    if (!read.readable) {
        return VerifiedWrite::Failed;
    }
    return read.asExpected && !read.codesDiffered ? VerifiedWrite::Same : VerifiedWrite::ReadBack;
}

// Works before FMD_Init, since it needs no driver state. The kernel call's success becomes 1 and
// its failure 0, the result convention of the FMD calls.
int32_t SetGpioLevel(uint32_t gpio, uint32_t level) {
    // Board request record: request code, GPIO number, level; the rest unused.
    uint32_t input[platform::kBoardControlRecordSize / sizeof(uint32_t)] = {};
    uint32_t output[platform::kBoardControlRecordSize / sizeof(uint32_t)]; // the board's to fill
    input[0] = platform::kBoardRequestSetGpio;
    input[1] = gpio;
    input[2] = level;
    return platform::KernelIoControl(platform::kIoctlBoardControl, input,
                                     platform::kBoardControlRecordSize, output,
                                     platform::kBoardControlRecordSize, nullptr)
               ? 1
               : 0;
}
