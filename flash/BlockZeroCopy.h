// A copy of block 0 in the flash file system, kept while block 0 is rewritten.
// Block 0 has no second place on the flash: a cut between its erase and its
// last page leaves it incomplete, and pages 1-63 (the boot loader's own data)
// are in no package. The copy is written and checked before the erase and
// removed once the rewrite reads back, so the next upgrade that finds it takes
// the pages the cut lost from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "flash/UpgraderFiles.h"

// The file: the block's bytes as they were before the rewrite, then the 32-bit
// little-endian sum of their 32-bit words (a torn or damaged copy is refused).
inline constexpr auto kBlockZeroCopyFile = UpgraderFilePath(u"BLOCK0.NB0");
inline constexpr const char16_t* kBlockZeroCopyPath = kBlockZeroCopyFile.data();

// Writes the copy and reads it back. False (with a log line) when it cannot be
// written whole; then nothing of block 0 may be erased.
[[nodiscard]] bool WriteBlockZeroCopy(const uint8_t* block, size_t bytes);

// The copy's block bytes, or null when there is no copy. `damaged` is set when
// a file is there but is not a whole copy of `bytes` bytes.
std::unique_ptr<uint8_t[]> ReadBlockZeroCopy(size_t bytes, bool& damaged);

bool BlockZeroCopyLeft();
void RemoveBlockZeroCopy();
