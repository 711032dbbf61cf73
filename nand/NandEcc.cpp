#include "nand/NandEcc.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/Debug.h"

// The chunk is read as machine words (64 bits on a 64-bit host, 32 on the
// device), eight words to a group, so a byte offset splits into byte-in-word
// (lane), word-in-group and group bits. One pass keeps, for every bit of the
// word index, the exclusive-or of the words whose index has that bit set, and
// the exclusive-or of all words. Exclusive-or keeps every byte in its lane, so
// the odd code bit of an index bit is the parity of one of those sums; those
// of the lane bits and of the bit position come from the lanes and bits of the
// total; each even bit is its odd bit xor the parity of the whole chunk.
//
// A chunk off a word boundary is read as the aligned words that overlap it:
// each of its own words is the upper lanes of one aligned word and the lower
// lanes of the next, and shifting commutes with exclusive-or. So the same pass
// runs over the aligned words, and the sums of the words one index further on
// are made from its sums and a few words read again (`OffWord`).

namespace {

using Word = std::size_t;

constexpr uint32_t kWordBytes = sizeof(Word);
constexpr uint32_t kWords = kNandEccChunkSize / kWordBytes;
constexpr uint32_t kGroupWords = 8;
constexpr uint32_t kGroups = kWords / kGroupWords;
constexpr uint32_t kLaneBits = std::countr_zero(kWordBytes);
constexpr uint32_t kColumnBits = std::countr_zero(kGroupWords);
constexpr uint32_t kIndexBits = std::countr_zero(kWords);
static_assert(std::has_single_bit(kWordBytes) && kGroups >= 4);
static_assert(kLaneBits + kIndexBits == std::countr_zero(kNandEccChunkSize));
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The lanes a chunk starts past a word boundary.
inline uint32_t OffsetOf(const uint8_t* data) {
    return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(data) % kWordBytes);
}

inline Word LoadAligned(const uint8_t* p) {
    Word w;
    std::memcpy(&w, std::assume_aligned<kWordBytes>(p), sizeof w);
    return w;
}

// Lane n of a word: its byte at the n-th lowest address.
constexpr uint32_t LaneShift(uint32_t lane) {
    return 8 * (std::endian::native == std::endian::little ? lane : kWordBytes - 1 - lane);
}

// The bytes of a word moved n lanes towards lower or higher addresses (n <
// kWordBytes).
inline Word TowardsLower(Word w, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        return w >> (8 * n);
    } else {
        return w << (8 * n);
    }
}

inline Word TowardsHigher(Word w, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        return w << (8 * n);
    } else {
        return w >> (8 * n);
    }
}

// The sum of all words and, for every bit of the word index, the sum of the
// words whose index has that bit set.
struct IndexSums {
    Word total;
    Word index[kIndexBits];
};

// Group of eight words: word 0 given, words 1 to 7 from `words`; the column
// sums (words whose word-in-group bits are set) updated, the group's sum
// returned.
inline Word FoldGroup(Word (&column)[kColumnBits], Word w0, const uint8_t* words) {
    const Word w1 = LoadAligned(words);
    const Word w2 = LoadAligned(words + kWordBytes);
    const Word w3 = LoadAligned(words + 2 * kWordBytes);
    const Word w4 = LoadAligned(words + 3 * kWordBytes);
    const Word w5 = LoadAligned(words + 4 * kWordBytes);
    const Word w6 = LoadAligned(words + 5 * kWordBytes);
    const Word w7 = LoadAligned(words + 6 * kWordBytes);
    const Word x23 = w2 ^ w3;
    const Word x67 = w6 ^ w7;
    const Word x4567 = (w4 ^ w5) ^ x67;
    column[0] ^= (w1 ^ w3) ^ (w5 ^ w7);
    column[1] ^= x23 ^ x67;
    column[2] ^= x4567;
    return (w0 ^ w1) ^ x23 ^ x4567;
}

// The sum of N values and, for each bit b below log2(N), the sum of those whose
// index has bit b set: the halves, then one more sum per level.
template <uint32_t N> struct ValueSums {
    Word total;
    Word bit[std::countr_zero(N) + 1]; // one spare: no empty array for N = 1
};

template <uint32_t N> inline ValueSums<N> SumByIndex(const Word* values) {
    ValueSums<N> sums{};
    if constexpr (N == 1) {
        sums.total = values[0];
    } else {
        constexpr uint32_t kTop = std::countr_zero(N) - 1;
        const auto low = SumByIndex<N / 2>(values);
        const auto high = SumByIndex<N / 2>(values + N / 2);
        for (uint32_t b = 0; b < kTop; ++b) {
            sums.bit[b] = low.bit[b] ^ high.bit[b];
        }
        sums.bit[kTop] = high.total;
        sums.total = low.total ^ high.total;
    }
    return sums;
}

// Two groups: the lower group bit to `oddGroups`, the sum of both returned.
inline Word FoldStep(Word (&column)[kColumnBits], Word& oddGroups, Word w0, const uint8_t* words) {
    const Word even = FoldGroup(column, w0, words);
    const Word odd = FoldGroup(column, LoadAligned(words + (kGroupWords - 1) * kWordBytes),
                               words + kGroupWords * kWordBytes);
    oddGroups ^= odd;
    return even ^ odd;
}

// The pass over the aligned words 0 to kWords - 1: word 0 given, word q at
// rest + (q - 1) x kWordBytes. Two groups a step: the lower group bit in a
// register, the sums of the steps kept for the other group bits. The sums are
// locals: the data may alias anything, so sums in memory would be stored back
// before every load. Off a word boundary the caller adds word 0 to the total
// itself; so each path has a pass of its own, inlined where it is called.
template <bool OnWord> IndexSums FoldWords(Word first, const uint8_t* rest) {
    constexpr uint32_t kSteps = kGroups / 2;
    constexpr uint32_t kStepBytes = 2 * kGroupWords * kWordBytes;
    Word column[kColumnBits] = {};
    Word oddGroups = 0;
    Word stepSum[kSteps];
    // Unrolled: the realigning off a word boundary needs the registers that a
    // loop's bookkeeping would take.
    stepSum[0] = FoldStep(column, oddGroups, OnWord ? first : Word{0}, rest);
    [&]<uint32_t... N>(std::integer_sequence<uint32_t, N...>) {
        ((stepSum[N + 1] =
              FoldStep(column, oddGroups, LoadAligned(rest + (N + 1) * kStepBytes - kWordBytes),
                       rest + (N + 1) * kStepBytes)),
         ...);
    }
    (std::make_integer_sequence<uint32_t, kSteps - 1>{});
    IndexSums sums;
    uint32_t k = 0;
    for (const Word sum : column) {
        sums.index[k++] = sum;
    }
    sums.index[k++] = oddGroups;
    const auto steps = SumByIndex<kSteps>(stepSum);
    for (uint32_t b = 0; k < kIndexBits; ++b) {
        sums.index[k++] = steps.bit[b];
    }
    sums.total = steps.total;
    return sums;
}

constexpr uint32_t kOddCodeBits = 0xAAAAAA;
constexpr uint32_t kEvenCodeBits = 0x555555;

// Parity through a byte table: no bit-count instruction or library call. Bit
// 0 of an entry is the parity of its byte; bits 1, 3 and 5 are those of the
// byte's bits whose position has bit 0, 1 or 2 set, in the places the code
// wants them when shifted up by 18. The code is assembled in odd places only,
// so the other bits of an entry fall into even places that are masked off.
constexpr std::array<uint8_t, 256> kByteParity = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        const auto parity = [b](uint32_t mask) {
            return static_cast<uint32_t>(std::popcount(b & mask) & 1);
        };
        table[b] = static_cast<uint8_t>(parity(0xFF) | (parity(0xAA) << 1) | (parity(0xCC) << 3) |
                                        (parity(0xF0) << 5));
    }
    return table;
}();

// The word folded towards its last lane over every lane bit but `keep`: that
// lane then holds the exclusive-or of the lanes that have bit `keep` set (of
// all lanes when keep is kLaneBits).
inline Word FoldLanes(Word w, uint32_t keep) {
    for (uint32_t bit = 0; bit < kLaneBits; ++bit) {
        if (bit != keep) {
            w = w ^ TowardsHigher(w, 1u << bit);
        }
    }
    return w;
}

inline uint32_t LastLane(Word w) {
    return static_cast<uint32_t>((w >> LaneShift(kWordBytes - 1)) & 0xFF);
}

void WriteCode(uint8_t code[3], const IndexSums& sums) {
    uint32_t odd = 0; // bit 2j+1: parity of the data bits whose address bit j is set
    constexpr uint32_t kTopLaneBit = kLaneBits - 1;
    for (uint32_t j = 0; j < kTopLaneBit; ++j) {
        odd |= uint32_t{kByteParity[LastLane(FoldLanes(sums.total, j))]} << (2 * j + 1);
    }
    // The last lane bit's fold, folded once more, is that of all lanes.
    const Word top = FoldLanes(sums.total, kTopLaneBit);
    odd |= uint32_t{kByteParity[LastLane(top)]} << (2 * kTopLaneBit + 1);
    const uint32_t bytes = kByteParity[LastLane(top ^ TowardsHigher(top, 1u << kTopLaneBit))];
    [&]<uint32_t... K>(std::integer_sequence<uint32_t, K...>) {
        ((odd |= uint32_t{kByteParity[LastLane(FoldLanes(sums.index[K], kLaneBits))]}
                 << (2 * (kLaneBits + K) + 1)),
         ...);
    }
    (std::make_integer_sequence<uint32_t, kIndexBits>{});
    odd = (odd | (bytes << 18)) & kOddCodeBits; // the bit position's parities at 19, 21, 23
    // Even bit 2j = odd bit 2j+1 xor the parity of the whole chunk.
    const uint32_t chunkParity = (0u - (bytes & 1u)) & kEvenCodeBits;
    const uint32_t word = odd | ((odd >> 1) ^ chunkParity);
    const uint32_t stored = ~word; // three bytes of it are stored
    code[0] = static_cast<uint8_t>(stored);
    code[1] = static_cast<uint8_t>(stored >> 8);
    code[2] = static_cast<uint8_t>(stored >> 16);
}

// The words at the odd multiples of 2^K below kWords (word q at rest + (q - 1)
// x kWordBytes).
template <uint32_t K, uint32_t... I>
inline Word OddMultiples(const uint8_t* rest, std::integer_sequence<uint32_t, I...>) {
    return (LoadAligned(rest + (((2 * I + 1) << K) - 1) * kWordBytes) ^ ...);
}

// A chunk `Offset` lanes past a word boundary. Its word i is the upper lanes of
// aligned word i and the lower `Offset` lanes of aligned word i + 1 (aligned
// words 0 and kWords lie partly outside the chunk). The shift is a constant, so
// each offset has its own path with immediate shifts.
template <uint32_t Offset> struct OffWord {
    static_assert(Offset > 0 && Offset < kWordBytes);
    static constexpr uint32_t kHead = kWordBytes - Offset; // the chunk's bytes in aligned word 0

    // The chunk's bytes of aligned word 0 (lanes Offset and up: its first kHead
    // bytes) or of aligned word kWords (the lanes below: its last Offset bytes),
    // in their lanes of a word, zero elsewhere; loaded byte by byte (a copy of
    // unaligned bytes would be a library call on a CPU without unaligned loads).
    template <bool Head> static Word EndWord(const uint8_t* data) {
        return [data]<uint32_t... Lane>(std::integer_sequence<uint32_t, Lane...>) {
            return (((Lane >= Offset) == Head
                         ? Word{data[Head ? Lane - Offset : kNandEccChunkSize - Offset + Lane]}
                               << LaneShift(Lane)
                         : Word{0}) |
                    ...);
        }
        (std::make_integer_sequence<uint32_t, kWordBytes>{});
    }

    // The sums of the chunk's own words from those of the pass over aligned
    // words 0 to kWords - 1 (`sums`, word 0 with its chunk bytes only). For the
    // total, both parts of each word are moved into place. For the index sums
    // only the parity counts, and moving lanes keeps it: the lower lanes of the
    // sums over the words one index further on are needed. Bit k of q - 1 is
    // bit k of q, flipped when q is a multiple of 2^k (the borrow reaches bit
    // k), and index kWords has no index bit; so that sum is the pass's own xor
    // the words at the multiples of 2^k from 1 to kWords, of which those of 4
    // and up are read again, largest step first, each word once. Only their
    // lower lanes count: moved up by kHead lanes, the others fall off.
    static IndexSums Realigned(IndexSums sums, const uint8_t* data) {
        // The words are read again from an address the compiler cannot follow:
        // it would otherwise keep the values the pass read for them and, short
        // of registers, on the stack, which costs more than a second load.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const uint8_t* const rest = data + kHead; // aligned word 1
        const Word last = EndWord<false>(data);
        const Word next = sums.total ^ last; // words 1 to kWords
        sums.total ^= EndWord<true>(data);   // and word 0
        const Word total = sums.total;
        Word multiples[kIndexBits];
        multiples[0] = next;
        multiples[1] = next ^ sums.index[0]; // the even ones
        Word sum = last;
        [&]<uint32_t... J>(std::integer_sequence<uint32_t, J...>) {
            ((sum ^= OddMultiples<kIndexBits - 1 - J>(
                  rest, std::make_integer_sequence<uint32_t, (kWords >> (kIndexBits - J))>{}),
              multiples[kIndexBits - 1 - J] = sum),
             ...);
        }
        (std::make_integer_sequence<uint32_t, kIndexBits - 2>{});
        IndexSums chunk;
        chunk.total = TowardsLower(total, Offset) ^ TowardsHigher(next, kHead);
        [&]<uint32_t... K>(std::integer_sequence<uint32_t, K...>) {
            ((chunk.index[K] = sums.index[K] ^ TowardsHigher(multiples[K], kHead)), ...);
        }
        (std::make_integer_sequence<uint32_t, kIndexBits>{});
        return chunk;
    }
};

// Calls `f` with the OffWord of `offset` (1 to kWordBytes - 1), each inlined.
template <typename F, uint32_t... Offset>
inline void ForOffset(uint32_t offset, F&& f, std::integer_sequence<uint32_t, Offset...>) {
    // The fold stops at the first match; its value is not needed.
    static_cast<void>(((offset == Offset + 1 ? (f(OffWord<Offset + 1>{}), true) : false) || ...));
}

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
    // Aligned word q holds the chunk's bytes from q x kWordBytes - offset on;
    // off a word boundary, words 0 and kWords lie partly outside the chunk and
    // are taken with zero there. Each path has its pass inlined, and the code's
    // assembly has one call, so that the sums stay in registers.
    constexpr auto kOffsets = std::make_integer_sequence<uint32_t, kWordBytes - 1>{};
    IndexSums sums;
    if (OffsetOf(data) == 0) {
        sums = FoldWords<true>(LoadAligned(data), data + kWordBytes);
    } else {
        sums = FoldWords<false>(0, data + (kWordBytes - OffsetOf(data)));
        ForOffset(
            OffsetOf(data), [&](auto path) { sums = path.Realigned(sums, data); }, kOffsets);
    }
    WriteCode(code, sums);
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
