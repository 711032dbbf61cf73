// The flash media driver of the raw NAND: page (sector) reads and programs with
// error codes, block erases, and the block status kept in the spare area.
// Sector number = block x 64 + page in block. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

#include "platform/NandChip.h"

#pragma pack(push, 1)
// Spare bytes 0-7 of a page.
struct SectorInfo {
    uint32_t reserved1 = 0xFFFFFFFF;
    uint8_t oemReserved = 0xFF; // bit 0x01 clear: reserved; bit 0x02 clear: read-only
    uint8_t badBlock = 0xFF;    // 0xFF good, anything else bad
    uint16_t reserved2 = 0xFFFF;
};
#pragma pack(pop)
static_assert(sizeof(SectorInfo) == 8);

struct FlashInfo {
    uint32_t flashType = 0; // 0 = NAND
    uint32_t numBlocks = 0;
    uint32_t bytesPerBlock = 0;
    uint16_t sectorsPerBlock = 0;
    uint16_t dataBytesPerSector = 0;
};

constexpr uint32_t BLOCK_STATUS_UNKNOWN = 0x01;
constexpr uint32_t BLOCK_STATUS_BAD = 0x02;
constexpr uint32_t BLOCK_STATUS_READONLY = 0x04;
constexpr uint32_t BLOCK_STATUS_RESERVED = 0x08;
constexpr uint8_t OEM_BLOCK_RESERVED = 0x01;
constexpr uint8_t OEM_BLOCK_READONLY = 0x02;

// The chip's geometry, as the driver reports it (the page and spare layout is in
// nand/PageLayout.h).
constexpr uint32_t kNandPageSize = platform::nand_chip::kDataBytes;
constexpr uint32_t kNandPagesPerBlock = platform::nand_chip::kPagesPerBlock;
constexpr uint32_t kNandBlockSize = kNandPageSize * kNandPagesPerBlock;
constexpr uint32_t kNandBlockCount = platform::nand_chip::kBlocks;
static_assert(kNandPageSize == 2048 && kNandBlockSize == 0x20000 && kNandBlockCount == 1024);
constexpr uint32_t kNandGpioWriteProtect = 134;

// Returns the NAND window (non-null) on success; the arguments are ignored.
[[nodiscard]] void* FMD_Init(const char16_t* registryPath, void* registryIn, void* registryOut);
[[nodiscard]] int32_t FMD_GetInfo(FlashInfo* info);
[[nodiscard]] int32_t FMD_ReadSector(uint32_t sector, uint8_t* data, SectorInfo* spare,
                                     uint32_t count);
[[nodiscard]] int32_t FMD_WriteSector(uint32_t sector, const uint8_t* data, const SectorInfo* spare,
                                      uint32_t count);
[[nodiscard]] int32_t FMD_EraseBlock(uint32_t block);
[[nodiscard]] uint32_t FMD_GetBlockStatus(uint32_t block);
[[nodiscard]] int32_t FMD_SetBlockStatus(uint32_t block, uint32_t status);
[[nodiscard]] int32_t MarkBlockBad(uint32_t block);

// How one sector's data came back: exactly as programmed, only after its error
// codes corrected it (data or code bits have flipped: the page is wearing), or
// not at all (uncorrectable, or no chip).
enum class SectorRead { Clean, Corrected, Failed };
[[nodiscard]] SectorRead ReadSectorChecked(uint32_t sector, uint8_t* data);

// The block test's patterns: a sector whose data bytes are all `value`
// programmed (as FMD_WriteSector of such a page, erased spare info), and read
// back into `data` (as FMD_ReadSector) telling whether every byte came back as
// `value` with no code differing. Other only says that the caller must look at
// the data itself: a read that needed its codes may still have corrected it.
enum class FilledRead { Filled, Other };
[[nodiscard]] int32_t WriteFilledSector(uint32_t sector, uint8_t value);
[[nodiscard]] FilledRead ReadFilledSector(uint32_t sector, uint8_t* data, uint8_t value);
// A data page programmed and read back (as FMD_WriteSector with erased spare
// info, then FMD_ReadSector into `readBack`). Same: every byte came back as
// written with no code differing. ReadBack only says that the caller must
// compare `readBack` itself.
enum class VerifiedWrite { Failed, Same, ReadBack };
[[nodiscard]] VerifiedWrite WriteVerifiedSector(uint32_t sector, const uint8_t* data,
                                                uint8_t* readBack);
[[nodiscard]] int32_t SetGpioLevel(uint32_t gpio, uint32_t level);
