// Deterministic filler bytes for sample and factory images: the same seed gives
// the same bytes on every run and every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint8_t Next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<uint8_t>(state_ >> 16);
    }

private:
    uint32_t state_;
};

// `size` bytes of the generator seeded with `seed`: the seeded random bytes of
// the tools and tests.
inline std::vector<uint8_t> LcgBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    Lcg lcg(seed);
    for (uint8_t& b : bytes) {
        b = lcg.Next();
    }
    return bytes;
}

} // namespace tools
