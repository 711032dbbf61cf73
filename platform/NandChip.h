// The large-page NAND chip behind the latch window (platform/NandPort.h), as
// its data sheet gives it: the geometry, and where the factory marks a block
// that left it bad. Both the flash driver (nand/) and the simulated chip
// (platform/sim) build on these; how the driver lays out a page's spare area
// is its own business (nand/PageLayout.h).
#pragma once

#include <cstdint>

namespace platform::nand_chip {

constexpr uint32_t kDataBytes = 2048; // a page's data, columns 0 to 2047
constexpr uint32_t kSpareBytes = 64;  // its spare area, columns 2048 to 2111
constexpr uint32_t kPageBytes = kDataBytes + kSpareBytes;
constexpr uint32_t kPagesPerBlock = 64;
constexpr uint32_t kBlocks = 1024;

// A block that leaves the factory bad has 0x00 at this column of its first page.
constexpr uint32_t kFactoryBadBlockColumn = kDataBytes + 5;

} // namespace platform::nand_chip
