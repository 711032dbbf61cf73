// Programming the staged OS images into their raw NAND regions: every block is
// tested and erased before it takes data, bad blocks are marked and skipped, and
// every page is read back and compared after it is written.
#pragma once

#include <cstdint>

class FlashContext;
struct FlashRegion;

// Sum of the 32-bit little-endian words of the OS image as last programmed; the
// checksum record of the slot keeps it.
extern uint32_t NkChecksum;

// Programs the targets of the FlashTarget set in the fixed order (boot page,
// boot loader, boot logo, emergency logo, OS image). 1 when all were programmed,
// 0 at the first failure (the message has been shown).
[[nodiscard]] int32_t ProgramFlashTargets(FlashContext& context, uint32_t targets);

// Programs context.RegionPageCount pages from the staging file, starting at
// context.CurrentPage, without ever writing into the next item of the flash map.
// 1 or 0 (message shown).
[[nodiscard]] int32_t ProgramRegion(FlashContext& context, const char16_t* stagingPath);

// A region without a second copy (the boot loader, the logos) from its staging
// file: left alone, with a log line, when the flash already holds exactly what
// programming would lay down; failed before anything is erased when the blocks
// not marked bad cannot hold the image. 1 or 0 (message shown).
[[nodiscard]] int32_t ProgramSingleCopyRegion(FlashContext& context, const FlashRegion& region);

// Tests one block with two patterns and erases it: 1 when usable (erased and
// marked reserved), 0 when it is bad (marked bad, or already carrying the mark).
[[nodiscard]] int32_t ValidateBlock(uint32_t block, uint32_t pagesPerBlock, uint32_t bytesPerPage);

// ValidateBlock, telling apart a bad block whose bad mark did not take (its
// first page no longer programs, or the chip takes no more changes). Whoever
// reads the flash later cannot tell such a block from a good one, so an image
// must not be laid down around it.
// A usable block normally leaves with the reserved mark; PassMark::None leaves it
// erased without one, for a record whose data and mark go in with one program.
enum class BlockValidation { Usable, MarkedBad, Unmarked };
enum class PassMark { Reserved, None };
BlockValidation ValidateAndMarkBlock(uint32_t block, uint32_t pagesPerBlock, uint32_t bytesPerPage,
                                     PassMark passMark = PassMark::Reserved);
