#include "archive/ZipCrc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// zlib's crc32 takes an unsigned int length: long runs go in slices.
uint32_t TableCrc32(uint32_t crc, const uint8_t* data, size_t length) {
    while (length > 0) {
        const auto slice = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
        crc = static_cast<uint32_t>(crc32(crc, data, slice));
        data += slice;
        length -= slice;
    }
    return crc;
}

#if defined(__x86_64__)

// Bit-reflected arithmetic: bit t of a 32-bit value is the coefficient of
// x^(31 - t), as in zlib's tables. x^n mod P by n multiplications by x.
constexpr uint32_t kReflectedPoly = 0xEDB88320u;

constexpr uint32_t XPowerModP(uint32_t n) {
    uint32_t r = 0x80000000u; // x^0
    for (uint32_t i = 0; i < n; ++i) {
        r = (r >> 1) ^ ((r & 1u) != 0 ? kReflectedPoly : 0u);
    }
    return r;
}

// A 128-bit state holds a polynomial with bit i of the register as the
// coefficient of x^(127 - i): its low half H weighs x^64 more than its high
// half L. Moving the state D bits further on is H * x^(D+64) + L * x^D mod P;
// a carry-less product of two reflected 64-bit halves comes out one degree
// low, so the constants are x^(D+63) and x^(D-1), each in the upper 32 bits.
constexpr uint64_t FoldConstant(uint32_t n) {
    return uint64_t{XPowerModP(n)} << 32;
}

constexpr uint64_t kFold512High = FoldConstant(512 + 63);
constexpr uint64_t kFold512Low = FoldConstant(512 - 1);
constexpr uint64_t kFold128High = FoldConstant(128 + 63);
constexpr uint64_t kFold128Low = FoldConstant(128 - 1);

[[gnu::target("pclmul,sse2")]] inline __m128i Fold(__m128i state, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(state, constants, 0x00),
                         _mm_clmulepi64_si128(state, constants, 0x11));
}

[[gnu::target("pclmul,sse2")]] inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes. The starting register is folded into the first four
// bytes; the 16 bytes left in the state and the tail go through zlib with a
// zero register, which gives the same remainder.
[[gnu::target("pclmul,sse2")]] uint32_t FoldedCrc32(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i by512 =
        _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = _mm_xor_si128(Fold(x0, by512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, by512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, by512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, by512), Load(p + 48));
    }
    x1 = _mm_xor_si128(x1, Fold(x0, by128));
    x2 = _mm_xor_si128(x2, Fold(x1, by128));
    x3 = _mm_xor_si128(x3, Fold(x2, by128));
    for (; length >= 16; p += 16, length -= 16) {
        x3 = _mm_xor_si128(Fold(x3, by128), Load(p));
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
    const uint32_t folded = TableCrc32(0xFFFFFFFFu, rest, sizeof rest);
    return TableCrc32(folded, p, length);
}

bool HasCarryLessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#endif

} // namespace

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
    // Short runs are not worth the set-up.
    if (length >= 256 && HasCarryLessMultiply()) {
        return FoldedCrc32(crc, data, length);
    }
#endif
    return TableCrc32(crc, data, length);
}
