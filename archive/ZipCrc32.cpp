#include "archive/ZipCrc32.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

// Table CRC-32 over several bytes a step ("slicing"): table s gives the
// remainder of a byte followed by s zero bytes, so the register xor the next
// kSlices bytes goes through kSlices look-ups that do not depend on one another.
// Plain C++: no processor's special instructions, the same code on every CPU.

namespace {

constexpr uint32_t kReflectedPoly = 0xEDB88320u; // zlib's, bit-reflected

// Sixteen bytes a step where words are 64 bits wide (the look-ups overlap on
// such processors); four on a 32-bit CPU, where four tables keep their
// addresses in registers and each look-up is two instructions.
constexpr size_t kSlices = sizeof(std::size_t) >= 8 ? 16 : 4;
constexpr size_t kStepWords = kSlices / sizeof(uint32_t);

using Table = std::array<uint32_t, 256>;

constexpr std::array<Table, kSlices> kTables = [] {
    std::array<Table, kSlices> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? kReflectedPoly ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (size_t s = 1; s < kSlices; ++s) {
        for (uint32_t n = 0; n < 256; ++n) {
            const uint32_t previous = tables[s - 1][n];
            tables[s][n] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}();

using TablePointers = std::array<const uint32_t*, kSlices>;

inline uint32_t Byte(uint32_t crc, uint8_t byte) {
    return kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// A little-endian 32-bit word from a word-aligned address.
inline uint32_t LoadLe32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t word;
        std::memcpy(&word, std::assume_aligned<alignof(uint32_t)>(p), sizeof word);
        return word;
    } else {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
}

// Word w of the step (its bytes 4w to 4w + 3): through the tables of the bytes
// that follow it in the step.
template <size_t W> inline uint32_t WordTerm(const TablePointers& tables, uint32_t word) {
    constexpr size_t kLast = kSlices - 1 - 4 * W; // table of the word's first byte
    return tables[kLast][word & 0xFFu] ^ tables[kLast - 1][(word >> 8) & 0xFFu] ^
           tables[kLast - 2][(word >> 16) & 0xFFu] ^ tables[kLast - 3][word >> 24];
}

template <size_t... W>
inline uint32_t Step(const TablePointers& tables, uint32_t crc, const uint8_t* p,
                     std::index_sequence<W...>) {
    return (WordTerm<W>(tables, LoadLe32(p + 4 * W) ^ (W == 0 ? crc : 0u)) ^ ...);
}

} // namespace

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length) {
    uint32_t c = ~crc;
    while (length > 0 && reinterpret_cast<std::uintptr_t>(data) % alignof(uint32_t) != 0) {
        c = Byte(c, *data++);
        --length;
    }
    // The tables' addresses taken once, so that they can stay in registers.
    TablePointers tables;
    for (size_t s = 0; s < kSlices; ++s) {
        tables[s] = kTables[s].data();
    }
    for (; length >= kSlices; data += kSlices, length -= kSlices) {
        c = Step(tables, c, data, std::make_index_sequence<kStepWords>{});
    }
    for (; length > 0; --length) {
        c = Byte(c, *data++);
    }
    return ~c;
}
