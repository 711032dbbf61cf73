#include "archive/ZipCrc32.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

// Plain C++ on every CPU, no processor's special instructions. Where words are
// 64 bits wide, zlib's own crc32 (several interleaved runs of word-wide steps)
// is the faster; on a 32-bit CPU, four tables over four bytes a step take
// fewer instructions ("slicing": table s gives the remainder of a byte
// followed by s zero bytes, so the register xor the next four bytes goes
// through four look-ups that do not depend on one another).

namespace {

constexpr bool kWideWords = sizeof(std::size_t) >= 8;

// zlib's crc32 takes an unsigned int length: long runs go in slices.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t length) {
    while (length > 0) {
        const auto slice = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
        crc = static_cast<uint32_t>(crc32(crc, data, slice));
        data += slice;
        length -= slice;
    }
    return crc;
}

constexpr uint32_t kReflectedPoly = 0xEDB88320u; // zlib's, bit-reflected
constexpr size_t kSlices = 4;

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

// The 32-bit CPUs' CRC; a 64-bit build compiles it but calls zlib instead.
[[maybe_unused]] uint32_t TableCrc32(uint32_t crc, const uint8_t* data, size_t length) {
    uint32_t c = ~crc;
    while (length > 0 && reinterpret_cast<std::uintptr_t>(data) % alignof(uint32_t) != 0) {
        c = Byte(c, *data++);
        --length;
    }
    // The tables' addresses taken once, so that they can stay in registers.
    const uint32_t* t0 = kTables[0].data();
    const uint32_t* t1 = kTables[1].data();
    const uint32_t* t2 = kTables[2].data();
    const uint32_t* t3 = kTables[3].data();
    const auto step = [t0, t1, t2, t3](uint32_t crcXorWord) {
        return t3[crcXorWord & 0xFFu] ^ t2[(crcXorWord >> 8) & 0xFFu] ^
               t1[(crcXorWord >> 16) & 0xFFu] ^ t0[crcXorWord >> 24];
    };
    // Two steps a turn of the loop.
    for (; length >= 2 * kSlices; data += 2 * kSlices, length -= 2 * kSlices) {
        c = step(LoadLe32(data) ^ c);
        c = step(LoadLe32(data + kSlices) ^ c);
    }
    if (length >= kSlices) {
        c = step(LoadLe32(data) ^ c);
        data += kSlices;
        length -= kSlices;
    }
    for (; length > 0; --length) {
        c = Byte(c, *data++);
    }
    return ~c;
}

} // namespace

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length) {
    if constexpr (kWideWords) {
        return ZlibCrc32(crc, data, length);
    } else {
        return TableCrc32(crc, data, length);
    }
}
