#include "flash/FlashDevice.h"

#include "nand/Fmd.h"

std::optional<FlashGeometry> QueryFlashGeometry() {
    FlashInfo info{};
    if (!FMD_GetInfo(&info) || info.sectorsPerBlock == 0 ||
        !FlashGeometryUsable(info.dataBytesPerSector, info.bytesPerBlock) ||
        uint32_t{info.sectorsPerBlock} * info.dataBytesPerSector != info.bytesPerBlock) {
        return std::nullopt;
    }
    return FlashGeometry{info.dataBytesPerSector, info.sectorsPerBlock, info.numBlocks};
}

uint32_t ReadBlockStatus(uint32_t block) {
    const uint32_t first = FMD_GetBlockStatus(block);
    const uint32_t second = FMD_GetBlockStatus(block);
    if (first == second) {
        return first;
    }
    const uint32_t third = FMD_GetBlockStatus(block);
    if (third == first || third == second) {
        return third;
    }
    return BLOCK_STATUS_UNKNOWN; // three different answers: no mark to go by
}

BlockUse ReaderUseOf(uint32_t block) {
    return ReaderBlockUse(ReadBlockStatus(block));
}

SectorRead ReadSectorSettled(uint32_t sector, uint8_t* data) {
    SectorRead read = SectorRead::Failed;
    for (int tries = 0; tries < kPageReadTries && read == SectorRead::Failed; ++tries) {
        read = ReadSectorChecked(sector, data);
    }
    return read;
}
