// How the driver lays out a page: its data as four chunks of 512 bytes, each
// protected by a 3-byte code, and its spare area holding the page's SectorInfo
// (the block marks among it) and then the chunks' codes, chunk 0 first; the rest
// of the spare area is never written. This is the one description of the page
// that the driver, nandtool, the campaigns and the tests ask, as the Linux raw
// NAND layer's OOB layout is: nobody spells a column again.
//
// A column is a byte position in the page with its spare area (0 to 2111); a
// spare region's offset counts from the start of the spare area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nand/Fmd.h"
#include "nand/NandEcc.h"
#include "platform/NandChip.h"

namespace nand {

// A page as the chip stores it: the data, then the spare area.
constexpr uint32_t kSpareSize = platform::nand_chip::kSpareBytes;
constexpr uint32_t kRawPageSize = platform::nand_chip::kPageBytes;
constexpr uint32_t kSpareColumn = kNandPageSize;

// The data's chunks, each with its own code.
constexpr uint32_t kChunksPerSector = kNandPageSize / kNandEccChunkSize;
constexpr uint32_t kCodeSize = 3;
constexpr uint32_t kCodeBytesPerSector = kCodeSize * kChunksPerSector;

constexpr uint32_t ChunkColumn(uint32_t chunk) {
    return chunk * kNandEccChunkSize;
}

struct SpareRegion {
    uint32_t offset = 0;
    uint32_t length = 0;
    constexpr uint32_t End() const { return offset + length; }
    constexpr uint32_t Column() const { return kSpareColumn + offset; }
};

// The SectorInfo, and its two block marks.
constexpr SpareRegion kInfoRegion{0, sizeof(SectorInfo)};
constexpr SpareRegion kOemFlagsRegion{offsetof(SectorInfo, oemReserved), 1};
constexpr SpareRegion kBadBlockRegion{offsetof(SectorInfo, badBlock), 1};
// The codes, chunk 0 first, right after the SectorInfo (a page program sends
// them as one run after it).
constexpr SpareRegion kCodeRegion{kInfoRegion.End(), kCodeBytesPerSector};
// Where a chunk's code is among the page's codes, and in the spare area.
constexpr uint32_t CodeOffset(uint32_t chunk) {
    return kCodeSize * chunk;
}
constexpr SpareRegion CodeRegion(uint32_t chunk) {
    return {kCodeRegion.offset + CodeOffset(chunk), kCodeSize};
}
// Never written: stays 0xFF.
constexpr SpareRegion kFreeRegion{kCodeRegion.End(), kSpareSize - kCodeRegion.End()};

constexpr uint32_t kInfoColumn = kInfoRegion.Column();
constexpr uint32_t kOemFlagsColumn = kOemFlagsRegion.Column();
constexpr uint32_t kBadBlockColumn = kBadBlockRegion.Column();
constexpr uint32_t kCodeColumn = kCodeRegion.Column();

static_assert(kChunksPerSector * kNandEccChunkSize == kNandPageSize);
static_assert(kFreeRegion.offset <= kSpareSize, "SectorInfo and codes fit in the spare area");
// The on-flash format every programmed device holds.
static_assert(kInfoColumn == 2048 && kOemFlagsColumn == 2052 && kBadBlockColumn == 2053 &&
              kCodeColumn == 2056 && kFreeRegion.Column() == 2068 && kRawPageSize == 2112);
static_assert(kBadBlockColumn == platform::nand_chip::kFactoryBadBlockColumn,
              "the driver's bad-block byte is where the chip's factory marks a bad block");

} // namespace nand
