// The NAND flash media driver behind the FMD_ entry points: one object per
// latch window, talking to the chip only through its port object. The FMD_
// functions use one process-wide instance built with the board's address-cycle
// count; tests build their own (other cycle counts, a stand-in window).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "nand/Fmd.h"
#include "nand/NandEcc.h"
#include "nand/PageLayout.h"
#include "platform/NandPort.h"

// Address cycles of the board's chip: 4 (2 column + 2 row bytes) or 5 (a third
// row byte). A build setting.
#ifndef QX_NAND_ADDRESS_CYCLES
#define QX_NAND_ADDRESS_CYCLES 4
#endif
static_assert(QX_NAND_ADDRESS_CYCLES == 4 || QX_NAND_ADDRESS_CYCLES == 5,
              "QX_NAND_ADDRESS_CYCLES must be 4 or 5");

namespace nand {

enum class AddressCycles : uint8_t { Four = 4, Five = 5 };
constexpr AddressCycles kBoardAddressCycles = static_cast<AddressCycles>(QX_NAND_ADDRESS_CYCLES);

// Limit of one ready wait in device milliseconds: far above any erase or program
// time, so only a dead or missing chip reaches it.
constexpr uint64_t kNandReadyTimeoutMs = 1000;

class FmdDriver {
public:
    // Gives the latch window's port object, or null when it cannot be mapped.
    using WindowMapper = std::function<platform::NandPort*()>;
    static platform::NandPort* MapNandWindow();

    explicit FmdDriver(AddressCycles cycles = kBoardAddressCycles,
                       WindowMapper mapper = &FmdDriver::MapNandWindow);

    platform::NandPort* Init();
    int32_t GetInfo(FlashInfo* info) const;
    int32_t ReadSector(uint32_t sector, uint8_t* data, SectorInfo* spare, uint32_t count);
    SectorRead ReadSectorChecked(uint32_t sector, uint8_t* data);
    int32_t WriteSector(uint32_t sector, const uint8_t* data, const SectorInfo* spare,
                        uint32_t count);
    // A sector whose data bytes are all `value`, as WriteSector of such a page
    // from a word-aligned buffer with erased spare info: the same traffic on the
    // bus, the chunk's code computed once for every chunk of every such page.
    int32_t WriteFilledSector(uint32_t sector, uint8_t value);
    // ReadSector of one sector into `data` that tells whether it came back with
    // every data byte `value` and the stored codes agreeing; a chunk that came
    // back so has the filled chunk's code, so only the others are coded.
    FilledRead ReadFilledSector(uint32_t sector, uint8_t* data, uint8_t value);
    // WriteSector of one sector from `data` with erased spare info, then
    // ReadSector of it into `readBack`: the same traffic on the bus. A chunk
    // that comes back as written takes the code computed for the write instead
    // of being coded again.
    VerifiedWrite WriteVerifiedSector(uint32_t sector, const uint8_t* data, uint8_t* readBack);
    int32_t EraseBlock(uint32_t block);
    uint32_t GetBlockStatus(uint32_t block);
    int32_t SetBlockStatus(uint32_t block, uint32_t status);
    int32_t MarkBlockBad(uint32_t block);

    AddressCycles Cycles() const { return cycles_; }

private:
    enum class StatusPoll { CommandOnce, CommandEachRead };

    std::optional<uint8_t> WaitReady(StatusPoll poll);
    void SectorAddress(uint32_t column, uint32_t row);
    void RowAddress(uint32_t row);
    void ReadChunk(uint8_t* chunk);
    void WriteChunk(const uint8_t* chunk);
    // A chunk of `value` bytes and its code, made when the value changes.
    struct FilledChunk {
        alignas(uint32_t) std::array<uint8_t, kNandEccChunkSize> bytes{};
        uint8_t code[kCodeSize] = {};
        uint8_t value = 0;
        bool made = false;
    };
    const FilledChunk& Filled(uint8_t value);
    // What a read expects a sector's chunks to hold, with their codes: chunk k
    // is at `bytes + k * stride` (stride 0: one filled chunk for all of them).
    struct KnownChunks {
        const uint8_t* bytes = nullptr;
        size_t stride = 0;
        uint8_t codes[kCodeBytesPerSector] = {};
        bool Holds(const uint8_t* chunk, uint32_t k) const;
    };
    KnownChunks KnownFilled(uint8_t value);
    // `corrected` (may be null) tells whether the stored codes differed from the
    // data. With `known`, a chunk that came back as expected takes its code, and
    // `allKnown` (then not null) tells whether every chunk did.
    bool ReadOneSector(uint32_t sector, uint8_t* data, uint8_t* spare, bool* corrected = nullptr,
                       const KnownChunks* known = nullptr, bool* allKnown = nullptr);
    // With `filled`, every chunk is its bytes and takes its code (`data` unused).
    // `codes` (may be null) receives the codes written.
    bool WriteOneSector(uint32_t sector, const uint8_t* data, const uint8_t* spare,
                        const FilledChunk* filled = nullptr, uint8_t* codes = nullptr);
    bool CorrectSector(uint32_t sector, uint8_t* data, const uint8_t computed[kCodeBytesPerSector],
                       const uint8_t stored[kCodeBytesPerSector]);
    bool Ready() const;
    uint32_t BlockCount() const;
    bool SectorsOnChip(uint32_t sector, uint32_t count) const;
    bool BlockOnChip(uint32_t block) const;

    AddressCycles cycles_;
    WindowMapper mapper_;
    platform::NandPort* port_ = nullptr;
    uint32_t blockBase_ = 0;
    uint32_t pageBase_ = 0;
    FilledChunk filled_;
};

// The instance behind the FMD_ entry points.
FmdDriver& ProcessFmdDriver();

} // namespace nand
