// How a page's chunks stand against their stored codes, and what a read of the
// page gives then: the driver's rule, applied by the driver to what it reads and
// by nandtool and the campaigns to raw pages of an image.
#pragma once

#include <cstdint>

#include "nand/PageLayout.h"

namespace nand {

enum class ChunkState { Clean, Corrected, CodeError, Uncorrectable };

// A stored code off by one bit leaves the data intact, so the read delivers it;
// only a chunk the code cannot restore fails the read.
constexpr bool Readable(ChunkState state) {
    return state != ChunkState::Uncorrectable;
}

struct ChunkCheck {
    ChunkState state = ChunkState::Clean;
    uint32_t byte = 0; // Corrected: the wrong byte of the chunk and its wrong bit
    uint32_t bit = 0;
    bool operator==(const ChunkCheck&) const = default;
};

// One chunk against its stored code, given the code computed from its data; a
// single wrong data bit is corrected in `chunk`.
ChunkCheck CheckChunk(uint8_t* chunk, const uint8_t computed[kCodeSize],
                      const uint8_t stored[kCodeSize]);

struct PageCheck {
    bool erased = false; // data and codes all 0xFF (the block marks may be set)
    ChunkCheck chunks[kChunksPerSector];
    bool Readable() const;
};

// A raw page (kRawPageSize bytes: the data, then the spare area) checked as a
// read of it would check it, leaving it as it is.
PageCheck CheckRawPage(const uint8_t* rawPage);

} // namespace nand
