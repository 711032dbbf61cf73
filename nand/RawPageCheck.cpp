#include "nand/RawPageCheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace nand {

ChunkCheck CheckChunk(uint8_t* chunk, const uint8_t computed[kCodeSize],
                      const uint8_t stored[kCodeSize]) {
    if (std::equal(computed, computed + kCodeSize, stored)) {
        return {};
    }
    std::array<uint8_t, kNandEccChunkSize> asRead;
    std::memcpy(asRead.data(), chunk, asRead.size());
    uint32_t byte = 0;
    switch (NandEcc_Correct(computed, stored, chunk, &byte, nullptr)) {
    case NandEccNoError:
        return {};
    case NandEccCorrected:
        return {ChunkState::Corrected, byte,
                static_cast<uint32_t>(
                    std::countr_zero(static_cast<unsigned>(asRead[byte] ^ chunk[byte])))};
    case NandEccCodeError:
        return {ChunkState::CodeError};
    case NandEccUncorrectable:
        break;
    }
    return {ChunkState::Uncorrectable};
}

bool PageCheck::Readable() const {
    return std::all_of(std::begin(chunks), std::end(chunks),
                       [](const ChunkCheck& chunk) { return nand::Readable(chunk.state); });
}

PageCheck CheckRawPage(const uint8_t* rawPage) {
    PageCheck check;
    // Most pages of an image are erased, and a scan asks about every one: one
    // block compare each is far quicker than a loop over the bytes.
    static const std::array<uint8_t, kNandPageSize> kErased = [] {
        std::array<uint8_t, kNandPageSize> erased;
        erased.fill(0xFF);
        return erased;
    }();
    check.erased = std::memcmp(rawPage, kErased.data(), kNandPageSize) == 0 &&
                   std::memcmp(rawPage + kCodeColumn, kErased.data(), kCodeRegion.length) == 0;
    if (check.erased) {
        return check; // 0xFF data codes FF FF FF: every chunk is clean
    }
    for (uint32_t k = 0; k < kChunksPerSector; ++k) {
        // The correction works on a copy: the page stays as it is.
        std::array<uint8_t, kNandEccChunkSize> chunk;
        std::memcpy(chunk.data(), rawPage + ChunkColumn(k), chunk.size());
        uint8_t computed[kCodeSize];
        NandEcc_Compute(computed, chunk.data());
        check.chunks[k] = CheckChunk(chunk.data(), computed, rawPage + CodeRegion(k).Column());
    }
    return check;
}

} // namespace nand
