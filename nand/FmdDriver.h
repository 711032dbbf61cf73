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

// A sector's data as a program sends it or a read expects it back: chunk k at
// `bytes + k * chunkStride`, the sectors of a run one after the other (a stride
// of 0 repeats one chunk throughout, as a filled page does), and the chunks'
// codes (kCodeBytesPerSector, every sector's) when they are known.
struct SectorContent {
    const uint8_t* bytes = nullptr;
    uint32_t chunkStride = kNandEccChunkSize;
    const uint8_t* codes = nullptr;

    // Pages one after the other from `pages`, their codes to be computed.
    static SectorContent Pages(const uint8_t* pages) { return {pages}; }
    bool Given() const { return bytes != nullptr; }
    const uint8_t* Sector(uint32_t index) const {
        return bytes + size_t{index} * kChunksPerSector * chunkStride;
    }
};

// One read of `count` consecutive sectors: their data into `data` (count x 2048
// bytes) and their SectorInfo records into `spare`, either of which may be
// left out. With `expected` and its codes, a chunk that comes back as expected
// takes its known code instead of being coded again: a page the caller knows
// is not passed over a second time.
struct SectorReadRequest {
    uint32_t sector = 0;
    uint32_t count = 1;
    uint8_t* data = nullptr;
    SectorInfo* spare = nullptr;
    SectorContent expected = {};
};

// How a read went.
struct [[nodiscard]] SectorReadResult {
    // Every chunk of every sector could be had (FMD_ReadSector's 1); a read
    // stops at the first sector that cannot, after the sectors before it.
    bool readable = false;
    // A stored code differed from its chunk as it came: the data was corrected,
    // a code bit has flipped (the page is wearing), or the chunk was lost.
    bool codesDiffered = false;
    // With `expected`: every chunk read came back exactly as expected.
    bool asExpected = false;

    // Clean: readable as programmed; Corrected: readable only through its codes.
    SectorRead Outcome() const {
        return !readable ? SectorRead::Failed
                         : (codesDiffered ? SectorRead::Corrected : SectorRead::Clean);
    }
};

// One program of `count` consecutive sectors: their data from `data` and their
// SectorInfo records from `spare`, either of which may be left out (not both).
// A page programmed without a record gets erased info; a record without data
// is a spare-only program, which leaves the sector's stored codes as they are.
struct SectorWriteRequest {
    uint32_t sector = 0;
    uint32_t count = 1;
    SectorContent data = {};
    const SectorInfo* spare = nullptr;
};

struct [[nodiscard]] SectorWriteResult {
    // Every sector was sent and the chip became ready after it. The program
    // status is not examined: callers verify by reading back.
    bool written = false;
    // The last sector programmed with data, and the codes computed for it when
    // the request did not know them.
    SectorContent last = {};
    uint8_t computedCodes[kCodeBytesPerSector] = {};

    // What a read of the last sector should find (SectorReadRequest::expected);
    // it points into this result.
    SectorContent Programmed() const {
        return {last.bytes, last.chunkStride, last.codes != nullptr ? last.codes : computedCodes};
    }
};

class FmdDriver {
public:
    // Gives the latch window's port object, or null when it cannot be mapped.
    using WindowMapper = std::function<platform::NandPort*()>;
    static platform::NandPort* MapNandWindow();

    explicit FmdDriver(AddressCycles cycles = kBoardAddressCycles,
                       WindowMapper mapper = &FmdDriver::MapNandWindow);

    // Every read and every program of the driver goes through these two.
    SectorReadResult Read(const SectorReadRequest& request);
    SectorWriteResult Write(const SectorWriteRequest& request);
    // A sector whose data bytes are all `value`, with its codes: the chunk is
    // coded once for every chunk of every such page (the block test's patterns).
    // It stays valid until the next call with another value.
    SectorContent Filled(uint8_t value);

    // The entry points of the FMD_ functions, with their results.
    [[nodiscard]] platform::NandPort* Init();
    [[nodiscard]] int32_t GetInfo(FlashInfo* info) const;
    [[nodiscard]] int32_t ReadSector(uint32_t sector, uint8_t* data, SectorInfo* spare,
                                     uint32_t count);
    [[nodiscard]] int32_t WriteSector(uint32_t sector, const uint8_t* data, const SectorInfo* spare,
                                      uint32_t count);
    [[nodiscard]] int32_t EraseBlock(uint32_t block);
    [[nodiscard]] uint32_t GetBlockStatus(uint32_t block);
    [[nodiscard]] int32_t SetBlockStatus(uint32_t block, uint32_t status);
    [[nodiscard]] int32_t MarkBlockBad(uint32_t block);

    AddressCycles Cycles() const { return cycles_; }

private:
    enum class StatusPoll { CommandOnce, CommandEachRead };

    std::optional<uint8_t> WaitReady(StatusPoll poll);
    void SectorAddress(uint32_t column, uint32_t row);
    void RowAddress(uint32_t row);
    void ReadChunk(uint8_t* chunk);
    void WriteChunk(const uint8_t* chunk);
    // One sector of a read: `expected` holds this sector's chunks (or nothing).
    SectorReadResult ReadOneSector(uint32_t sector, uint8_t* data, uint8_t* spare,
                                   const SectorContent& expected);
    // One sector of a program from `data`, this sector's chunks; codes it does
    // not know are computed into `computed` as the chunks go, and sent from there.
    bool WriteOneSector(uint32_t sector, const SectorContent& data, const uint8_t* spare,
                        uint8_t (&computed)[kCodeBytesPerSector]);
    bool CorrectSector(uint32_t sector, uint8_t* data, const uint8_t computed[kCodeBytesPerSector],
                       const uint8_t stored[kCodeBytesPerSector]);
    bool Ready() const;
    uint32_t BlockCount() const;
    bool SectorsOnChip(uint32_t sector, uint32_t count) const;
    bool BlockOnChip(uint32_t block) const;

    // A chunk of `value` bytes and its code (for each chunk of a page), made
    // when the value changes.
    struct FilledChunk {
        alignas(uint32_t) std::array<uint8_t, kNandEccChunkSize> bytes{};
        uint8_t codes[kCodeBytesPerSector] = {};
        uint8_t value = 0;
        bool made = false;
    };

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
