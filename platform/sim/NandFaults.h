// The faults of the simulated chip: what a test or device.conf injects, and
// how the chip carries them out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/sim/NandGeometry.h"

namespace platform::sim {

class NandImageStore;

// Where a read flip lands: a 512-byte quarter of the data, or (this chunk
// number) the page's spare area.
inline constexpr uint32_t kSpareFlipChunk = nand_geometry::kFlipChunks;

struct ReadFlip {
    uint32_t page = 0;  // sector number
    uint32_t chunk = 0; // 0..3: a data chunk; kSpareFlipChunk: the 64 spare bytes
    uint32_t bits = 1;  // 1 or 2
    bool once = false;
    uint32_t byte = 17; // the byte of the chunk (or spare area) of the first bit
    uint32_t bit = 3;   // that bit, 0..7
};

// The two places a flip inverts, as (byte in its chunk, bit): the one it names
// and, for two bits, one 283 bytes and two bits on (wrapping). The two always
// differ, so a two-bit flip is one the code reports.
std::pair<uint32_t, uint32_t> FlipPlace(const ReadFlip& flip, uint32_t which);
// The bytes of the flip's chunk: 512, or 64 for the spare area.
uint32_t FlipChunkBytes(uint32_t chunk);

struct NandFaults {
    std::set<uint32_t> badBlocks;          // marked when the image is created; erase fails
    std::set<uint32_t> eraseFails;         // erase reports failure, changes nothing
    std::set<uint32_t> programFails;       // program changes nothing, status reports success
    std::vector<ReadFlip> readFlips;       // reads deliver flipped bits
    std::optional<uint64_t> powerCutAfter; // erase/program operations before the cut
};

// Carries out the faults for the chip's state machine.
// - A power cut after N changes lets N erases or programs happen (whatever
//   their outcome) and cuts the power when the next one is asked for; the chip
//   then takes no more changes. What else happens (the run ends) is the power-cut
//   action's, which the run installs.
// - A read flip inverts the bits FlipPlace names (by default bit 3 of byte 17
//   and, for two bits, bit 5 of byte 300 of its chunk); a `once` flip is used
//   up when its chunk (or the spare area) is first read out.
class NandFaultInjector {
public:
    void SetFaults(const NandFaults& faults);
    NandFaults& Faults() { return faults_; }
    const NandFaults& Faults() const { return faults_; }

    // An erase or program the chip is asked to carry out. False once the power
    // has gone (the first refusal calls the power-cut action).
    bool TakeChange();
    bool PowerCut() const { return powerCut_.load(); }
    // The power goes now, from outside the chip (a stop request, a cut of the
    // device's file system): no later change happens, and no action is called.
    void CutPower() { powerCut_.store(true); }
    void SetPowerCutAction(std::function<void()> action) { powerCutAction_ = std::move(action); }

    bool EraseFails(uint32_t block) const;
    bool ProgramFails(uint32_t page) const;

    // A page was loaded into the register: flips what this load delivers.
    void ApplyReadFlips(uint32_t page, uint8_t* pageRegister);
    // Data at `readColumn` of the register was read out: uses up `once` flips of its chunk.
    void UseUpOnceFlips(uint32_t readColumn);
    // The register was cleared or reloaded for a program.
    void ForgetPendingFlips() { pendingOnceFlips_.clear(); }
    bool HasPendingOnceFlips() const { return !pendingOnceFlips_.empty(); }

    // Puts the factory bad-block marks of the faults into a new image.
    void MarkFactoryBadBlocks(NandImageStore& store) const;

private:
    NandFaults faults_;
    std::function<void()> powerCutAction_;
    std::atomic<bool> powerCut_{false};
    uint64_t changeOperations_ = 0;
    // Read flips with `once` put into the register at its last load; the first
    // byte of their chunk read out uses them up.
    std::vector<ReadFlip> pendingOnceFlips_;
};

} // namespace platform::sim
