// The simulated chip's raw image: the chip of platform/NandChip.h page after
// page, each page's 2048 data bytes followed by its 64 spare bytes (2112 bytes a
// page, 64 pages a block, 1024 blocks), the usual layout of raw dumps with
// out-of-band data.
#pragma once

#include <cstdint>

#include "platform/NandChip.h"

namespace platform::sim::nand_geometry {

constexpr uint32_t kDataSize = nand_chip::kDataBytes;
constexpr uint32_t kSpareSize = nand_chip::kSpareBytes;
constexpr uint32_t kPageSize = nand_chip::kPageBytes; // 2112
constexpr uint32_t kPagesPerBlock = nand_chip::kPagesPerBlock;
constexpr uint32_t kBlocks = nand_chip::kBlocks;
constexpr uint32_t kPages = kPagesPerBlock * kBlocks;
constexpr uint32_t kBlockBytes = kPageSize * kPagesPerBlock;
constexpr uint64_t kImageSize = uint64_t{kBlockBytes} * kBlocks;
// The parts of a page a read flip (device.conf's nand.read_flips) damages: one
// of the four quarters of its data, or its spare area (kSpareFlipChunk).
constexpr uint32_t kFlipChunks = 4;
constexpr uint32_t kFlipChunkSize = kDataSize / kFlipChunks; // 512
constexpr uint32_t kBadBlockMarkColumn = nand_chip::kFactoryBadBlockColumn;

} // namespace platform::sim::nand_geometry
