// The geometry of the simulated large-page NAND chip and of its raw image
// (2112 bytes a page: 2048 data bytes and 64 spare bytes, 64 pages a block,
// 1024 blocks), the usual layout of raw dumps with out-of-band data.
#pragma once

#include <cstdint>

namespace platform::sim::nand_geometry {

constexpr uint32_t kDataSize = 2048;
constexpr uint32_t kSpareSize = 64;
constexpr uint32_t kPageSize = kDataSize + kSpareSize; // 2112
constexpr uint32_t kPagesPerBlock = 64;
constexpr uint32_t kBlocks = 1024;
constexpr uint32_t kPages = kPagesPerBlock * kBlocks;
constexpr uint32_t kBlockBytes = kPageSize * kPagesPerBlock;
constexpr uint64_t kImageSize = uint64_t{kBlockBytes} * kBlocks;
// Reads are checked and flipped per 512-byte chunk of a page's data.
constexpr uint32_t kChunkSize = 512;
constexpr uint32_t kChunks = kDataSize / kChunkSize;
// The factory bad-block mark: byte 5 of the first page's spare area, 0x00.
constexpr uint32_t kBadBlockMarkColumn = kDataSize + 5;

} // namespace platform::sim::nand_geometry
