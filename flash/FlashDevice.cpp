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
    return FMD_GetBlockStatus(block);
}

BlockUse ReaderUseOf(uint32_t block) {
    return ReaderBlockUse(ReadBlockStatus(block));
}
