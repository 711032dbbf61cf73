// The 3-byte Hamming code of a 512-byte chunk (single-error correcting, double-
// error detecting), stored complemented so that an erased chunk codes FF FF FF.
#pragma once

#include <cstdint>

enum NandEccResult : int32_t {
    NandEccNoError = 0,
    NandEccCorrected = 1, // one data bit was wrong and has been corrected
    NandEccCodeError = 2, // the codes differ in exactly one bit
    NandEccUncorrectable = 3,
};

constexpr uint32_t kNandEccChunkSize = 512;

void NandEcc_Compute(uint8_t code[3], const uint8_t* data);
[[nodiscard]] NandEccResult NandEcc_Correct(const uint8_t computed[3], const uint8_t stored[3],
                                            uint8_t* data, uint32_t* byteIndex,
                                            uint8_t* correctedValue);
