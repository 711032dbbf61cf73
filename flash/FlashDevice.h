// What the flash steps and the tools that read the flash back ask the NAND
// driver besides pages: its geometry, and a block's status as the region walk
// and the record search take it.
#pragma once

#include <cstdint>
#include <optional>

#include "flash/RegionWalker.h"
#include "nand/Fmd.h"

// The driver's geometry; none when it cannot say or the page buffers cannot
// serve it.
std::optional<FlashGeometry> QueryFlashGeometry();

// The status of `block` (FMD_GetBlockStatus bits) that every decision about
// the block is taken from. The marks live in spare bytes that no code
// corrects, so one read with a stray bit could make a good block look bad (or a
// record block look like none): the status is read twice, and when the reads
// differ a third read decides. Whatever one upgrade decides from it is what
// every later reader finds.
uint32_t ReadBlockStatus(uint32_t block);

// Reads of a page before it counts as unreadable: a read with stray bits
// beyond correction can be a read's own, so no decision is taken from one.
constexpr int kPageReadTries = 3;

// ReadSectorChecked, read again while it fails, up to kPageReadTries reads.
[[nodiscard]] SectorRead ReadSectorSettled(uint32_t sector, uint8_t* data);

// The readers' rule (ReaderBlockUse) over the blocks' statuses as they read now.
BlockUse ReaderUseOf(uint32_t block);
