// Block 0 of the NAND device: the first-stage boot loader page (page 0) and,
// inside it from byte 512, the boot configuration record. Neither step uses
// block validation: block 0 is read, erased and programmed back directly, with
// a copy of it kept in the file system until it reads back (BlockZeroCopy.h).
#pragma once

#include <cstdint>
#include <memory>

class FlashContext;

// The boot page target: rewrites block 0 as it was read (all pages kept).
// 1 or 0 (message shown).
[[nodiscard]] int32_t UpdateBootPage(FlashContext& context);

// Points the boot configuration at the new OS image: launch address and image
// start from the image header, the slot length and the reserved-area size; the
// rest of block 0 is kept. 1 or 0; it shows no message.
[[nodiscard]] int32_t UpdateBootConfig(FlashContext& context);

// What a rewrite of block 0 changed, to put back when what has to follow it
// (the slot record) fails: both null when block 0 was left as it was.
struct BlockZeroChange {
    std::unique_ptr<uint8_t[]> before;
    std::unique_ptr<uint8_t[]> written;
};

// UpdateBootConfig, telling apart an image without a usable header (block 0 is
// left alone) from a block 0 that could not be read or written back. `change`,
// when given, receives block 0 as it was and as it was written.
enum class BootConfigResult { Written, NoImageHeader, Failed };
BootConfigResult WriteBootConfig(FlashContext& context, BlockZeroChange* change = nullptr);

// Writes block 0 back as it was before `change` (a copy of it kept in the file
// system meanwhile, when one can be written). True when it reads back so, or
// nothing was changed.
[[nodiscard]] bool PutBlockZeroBack(const FlashContext& context, const BlockZeroChange& change);

// Before any target: when a copy of block 0 is left (a cut or a failure
// stopped its rewrite), puts back the pages block 0 lost from it and removes
// the copy. True when block 0 is whole (or there was nothing to restore);
// false when it could not be written: the copy stays for the next upgrade, and
// the steps that write block 0 start from what it holds. It shows no message.
[[nodiscard]] bool RestoreBlockZero(const FlashContext& context);
