#include "nand/NandEcc.h"

#include <bit>
#include <cstring>
#include <utility>

#include "platform/Debug.h"

// The chunk is read as 64 little-endian 64-bit words in 8 rows of 8 words, so a
// byte offset splits into byte-in-word (offset bits 0-2), word-in-row (bits 3-5)
// and row (bits 6-8). One pass keeps a column accumulator per word-in-row and
// folds each row into the accumulators of the row bits it has set; a handful of
// parities at the end give the 12 odd code bits, and the parity of the whole
// chunk gives the even ones. Exclusive-or keeps every byte in its place, so the
// pass runs on words in memory order and only the final total is put in
// little-endian order.

namespace {

constexpr uint32_t kRowBytes = 64;
constexpr uint32_t kPairsPerRow = kRowBytes / 16;

// Two 64-bit words side by side: one SIMD register where the target has them.
using WordPair = uint64_t __attribute__((vector_size(16)));

inline WordPair LoadPair(const uint8_t* p) {
    WordPair value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline uint64_t ToLittleEndian(uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

inline uint32_t Parity(uint64_t value) {
    return static_cast<uint32_t>(__builtin_parityll(value));
}

struct Accumulators {
    WordPair column[kPairsPerRow] = {}; // words 2i and 2i+1 of every row
    WordPair rowBit[3] = {};            // the rows whose row bit j is set
};

template <uint32_t Row> inline void FoldRow(Accumulators& acc, const uint8_t* data) {
    const uint8_t* row = data + Row * kRowBytes;
    WordPair w[kPairsPerRow];
    for (uint32_t i = 0; i < kPairsPerRow; ++i) {
        w[i] = LoadPair(row + 16 * i);
        acc.column[i] ^= w[i];
    }
    if constexpr (Row != 0) {
        const WordPair rowXor = (w[0] ^ w[1]) ^ (w[2] ^ w[3]);
        if constexpr ((Row & 1) != 0) {
            acc.rowBit[0] ^= rowXor;
        }
        if constexpr ((Row & 2) != 0) {
            acc.rowBit[1] ^= rowXor;
        }
        if constexpr ((Row & 4) != 0) {
            acc.rowBit[2] ^= rowXor;
        }
    }
}

template <uint32_t... Rows>
inline void FoldRows(Accumulators& acc, const uint8_t* data,
                     std::integer_sequence<uint32_t, Rows...>) {
    (FoldRow<Rows>(acc, data), ...);
}

// The parity of a whole pair does not depend on the byte order.
inline uint32_t PairParity(WordPair pair) {
    return Parity(pair[0] ^ pair[1]);
}

// Masks of a 64-bit word selecting the bytes whose offset bit 0, 1 or 2 is set,
// and the bits whose bit-position bit 0, 1 or 2 is set.
constexpr uint64_t kByteOffsetMask[3] = {0xFF00FF00FF00FF00ULL, 0xFFFF0000FFFF0000ULL,
                                         0xFFFFFFFF00000000ULL};
constexpr uint64_t kBitPositionMask[3] = {0xAAAAAAAAAAAAAAAAULL, 0xCCCCCCCCCCCCCCCCULL,
                                          0xF0F0F0F0F0F0F0F0ULL};
constexpr uint32_t kEvenCodeBits = 0x555555;
constexpr uint32_t kCodeMask = 0xFFFFFF;

inline uint32_t CodeWord(const uint8_t code[3]) {
    return uint32_t{code[0]} | (uint32_t{code[1]} << 8) | (uint32_t{code[2]} << 16);
}

// The parity of the whole chunk as one code tells it: LP0 xor LP1.
inline uint32_t ChunkParity(const uint8_t code[3]) {
    return (code[0] ^ (code[0] >> 1)) & 1u;
}

// A single data-bit error flips exactly one bit of every even/odd pair.
inline bool IsSingleDataBitSyndrome(uint32_t syndrome) {
    return ((syndrome ^ (syndrome >> 1)) & kEvenCodeBits) == kEvenCodeBits;
}

} // namespace

void NandEcc_Compute(uint8_t code[3], const uint8_t* data) {
    Accumulators acc;
    FoldRows(acc, data, std::make_integer_sequence<uint32_t, kNandEccChunkSize / kRowBytes>{});

    // Word c of a row sits in pair c / 2, lane c % 2.
    const WordPair* col = acc.column;
    const WordPair all = (col[0] ^ col[1]) ^ (col[2] ^ col[3]);
    const uint64_t total = ToLittleEndian(all[0] ^ all[1]);

    // Odd code bit 2j+1: parity of the data bits whose address bit j is set.
    uint32_t odd = 0;
    odd |= Parity(total & kByteOffsetMask[0]) << 1;
    odd |= Parity(total & kByteOffsetMask[1]) << 3;
    odd |= Parity(total & kByteOffsetMask[2]) << 5;
    odd |= Parity(all[1]) << 7;               // words 1, 3, 5, 7 of a row
    odd |= PairParity(col[1] ^ col[3]) << 9;  // words 2, 3, 6, 7
    odd |= PairParity(col[2] ^ col[3]) << 11; // words 4 to 7
    odd |= PairParity(acc.rowBit[0]) << 13;
    odd |= PairParity(acc.rowBit[1]) << 15;
    odd |= PairParity(acc.rowBit[2]) << 17;
    odd |= Parity(total & kBitPositionMask[0]) << 19;
    odd |= Parity(total & kBitPositionMask[1]) << 21;
    odd |= Parity(total & kBitPositionMask[2]) << 23;

    // Even bit 2j = odd bit 2j+1 xor the parity of the whole chunk.
    const uint32_t chunkParity = Parity(total) != 0 ? kEvenCodeBits : 0;
    const uint32_t word = odd | ((odd >> 1) ^ chunkParity);
    const uint32_t stored = ~word & kCodeMask;
    code[0] = static_cast<uint8_t>(stored);
    code[1] = static_cast<uint8_t>(stored >> 8);
    code[2] = static_cast<uint8_t>(stored >> 16);
}

NandEccResult NandEcc_Correct(const uint8_t computed[3], const uint8_t stored[3], uint8_t* data,
                              uint32_t* byteIndex, uint8_t* correctedValue) {
    if (computed == nullptr || stored == nullptr) {
        return NandEccUncorrectable;
    }
    const uint32_t syndrome = CodeWord(computed) ^ CodeWord(stored);
    if (syndrome == 0) {
        return NandEccNoError; // the common case, before any bit counting
    }
    const int differing = std::popcount(syndrome);
    if (differing == 1) {
        platform::DebugPrintf(u"NAND ECC :: ECC code 1 bit fail\n");
        return NandEccCodeError;
    }
    const bool parityDiffers = ChunkParity(computed) != ChunkParity(stored);
    if (differing == 12 && parityDiffers && IsSingleDataBitSyndrome(syndrome) && data != nullptr) {
        uint32_t byte = 0;
        for (uint32_t i = 0; i < 9; ++i) {
            byte |= ((syndrome >> (2 * i + 1)) & 1u) << i;
        }
        const uint32_t bit = (((syndrome >> 23) & 1u) << 2) | (((syndrome >> 21) & 1u) << 1) |
                             ((syndrome >> 19) & 1u);
        const uint8_t corrupted = data[byte];
        const uint8_t corrected = static_cast<uint8_t>(corrupted ^ (1u << bit));
        platform::DebugPrintf(u"iCompecc = %d\n", static_cast<int>(syndrome));
        platform::DebugPrintf(u"RESULT : one bit error\r\n");
        platform::DebugPrintf(u"byte = %d, bit = %d\r\n", static_cast<int>(byte),
                              static_cast<int>(bit));
        platform::DebugPrintf(u"corrupted = %x, corrected = %x\r\n", corrupted, corrected);
        data[byte] = corrected;
        if (byteIndex != nullptr) {
            *byteIndex = byte;
        }
        if (correctedValue != nullptr) {
            *correctedValue = corrected;
        }
        return NandEccCorrected;
    }
    // Twelve differing bits with equal parities is the silent two-bit case; a
    // twelve-bit syndrome that is not one bit of every pair cannot come from a
    // single flipped data bit, so it is reported rather than "corrected".
    if (differing == 12 && !parityDiffers) {
        return NandEccUncorrectable;
    }
    platform::DebugPrintf(u"NAND ECC ERROR :: unrecoverable error\n");
    return NandEccUncorrectable;
}
