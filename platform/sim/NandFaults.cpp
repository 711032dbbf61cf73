#include "platform/sim/NandFaults.h"

#include <algorithm>
#include <utility>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"

namespace platform::sim {

namespace {

using namespace nand_geometry;

// The second bit of a two-bit flip, from the first.
constexpr uint32_t kSecondByteStep = 283;
constexpr uint32_t kSecondBitStep = 2;

uint32_t FlipColumn(uint32_t chunk) {
    return chunk < kFlipChunks ? chunk * kFlipChunkSize : kDataSize;
}

// The chunk a read-out column belongs to (the spare area counts as one).
uint32_t ChunkOfColumn(uint32_t column) {
    return column < kDataSize ? column / kFlipChunkSize : kSpareFlipChunk;
}

} // namespace

uint32_t FlipChunkBytes(uint32_t chunk) {
    return chunk < kFlipChunks ? kFlipChunkSize : kSpareSize;
}

// Places wrap within the chunk: the default second flip, byte 17 + 283 = 300, lands on byte 44 of
// the 64-byte spare area.
std::pair<uint32_t, uint32_t> FlipPlace(const ReadFlip& flip, uint32_t which) {
    const uint32_t size = FlipChunkBytes(flip.chunk);
    if (which == 0) {
        return {flip.byte % size, flip.bit % 8};
    }
    return {(flip.byte + kSecondByteStep) % size, (flip.bit + kSecondBitStep) % 8};
}

// The count of changes and a power cut are kept, so a new powerCutAfter is compared with all
// changes since the injector was made.
void NandFaultInjector::SetFaults(const NandFaults& faults) {
    faults_ = faults;
    pendingOnceFlips_.clear();
}

bool NandFaultInjector::TakeChange() {
    if (powerCut_) {
        return false;
    }
    if (faults_.powerCutAfter && changeOperations_ >= *faults_.powerCutAfter) {
        // Set before the action runs, so a change asked for from within it is refused and does not
        // call it again.
        powerCut_ = true;
        if (powerCutAction_) {
            powerCutAction_();
        }
        return false;
    }
    ++changeOperations_;
    return true;
}

bool NandFaultInjector::EraseFails(uint32_t block) const {
    return faults_.badBlocks.count(block) != 0 || faults_.eraseFails.count(block) != 0;
}

bool NandFaultInjector::ProgramFails(uint32_t page) const {
    return faults_.programFails.count(page) != 0;
}

// The register must hold a whole page, as a flip may land in its spare area.
void NandFaultInjector::ApplyReadFlips(uint32_t page, uint8_t* pageRegister) {
    // The array keeps the right data; only what this load delivers is flipped.
    pendingOnceFlips_.clear();
    for (const ReadFlip& flip : faults_.readFlips) {
        if (flip.page != page || flip.chunk > kSpareFlipChunk) {
            continue;
        }
        // Higher counts are treated as 2, and 0 flips nothing.
        const uint32_t bits = std::min<uint32_t>(flip.bits, 2);
        for (uint32_t i = 0; i < bits; ++i) {
            const auto [offset, bit] = FlipPlace(flip, i);
            // Inverting means that two flips naming the same bit cancel out.
            pageRegister[FlipColumn(flip.chunk) + offset] ^= static_cast<uint8_t>(1u << bit);
        }
        if (flip.once) {
            pendingOnceFlips_.push_back(flip);
        }
    }
}

void NandFaultInjector::UseUpOnceFlips(uint32_t readColumn) {
    if (pendingOnceFlips_.empty() || readColumn >= kPageSize) {
        return;
    }
    const uint32_t chunk = ChunkOfColumn(readColumn);
    for (auto it = pendingOnceFlips_.begin(); it != pendingOnceFlips_.end();) {
        if (it->chunk != chunk) {
            ++it;
            continue;
        }
        // The pending entry is a copy, so its original is found by value. Of several equal flips,
        // each pending one removes one.
        const ReadFlip used = *it;
        auto& flips = faults_.readFlips;
        const auto match = std::find_if(flips.begin(), flips.end(), [&](const ReadFlip& f) {
            return f.page == used.page && f.chunk == used.chunk && f.bits == used.bits &&
                   f.byte == used.byte && f.bit == used.bit && f.once;
        });
        if (match != flips.end()) {
            flips.erase(match);
        }
        it = pendingOnceFlips_.erase(it);
    }
}

void NandFaultInjector::MarkFactoryBadBlocks(NandImageStore& store) const {
    for (uint32_t block : faults_.badBlocks) {
        // The set may name blocks the chip does not have; these are skipped. Block() points at the
        // block's first page, where the mark belongs.
        if (block < kBlocks) {
            store.Block(block)[kBadBlockMarkColumn] = 0x00;
        }
    }
}

} // namespace platform::sim
