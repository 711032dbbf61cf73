#include "nand/FmdDriver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "nand/NandEcc.h"
#include "nand/PageLayout.h"
#include "nand/RawPageCheck.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Kernel.h"

namespace nand {

namespace {

using namespace platform::nand_protocol;

constexpr uint32_t kSectorInfoSize = kInfoRegion.length;
// A page program sends the SectorInfo and the codes as one run from the start
// of the spare area, and a read takes them so.
static_assert(kInfoRegion.offset == 0 && kCodeRegion.offset == kInfoRegion.End());

// Status polls between two looks at the clock: the clock is read only when a
// chip stays busy, never on the quick path.
constexpr uint32_t kPollsPerClockCheck = 256;

// Holds the calling thread in kernel mode and hands back the mode it found.
class KernelModeScope {
public:
    // Because the mode found is put back, scopes may nest: when GetBlockStatus calls ReadSector,
    // the inner scope restores kernel mode and the outer one the caller's mode.
    KernelModeScope() : previous_(platform::SetKMode(true)) {}
    ~KernelModeScope() { platform::SetKMode(previous_); }
    KernelModeScope(const KernelModeScope&) = delete;
    KernelModeScope& operator=(const KernelModeScope&) = delete;

private:
    bool previous_;
};

// Lets the chip erase and program while it lives (write-protect line high).
class WriteEnableScope {
public:
    // The line's result is not looked at: a program or erase it did not let
    // through shows in the read-back and the erase status.
    WriteEnableScope() { static_cast<void>(SetGpioLevel(kNandGpioWriteProtect, 1)); }
    ~WriteEnableScope() { static_cast<void>(SetGpioLevel(kNandGpioWriteProtect, 0)); }
    WriteEnableScope(const WriteEnableScope&) = delete;
    WriteEnableScope& operator=(const WriteEnableScope&) = delete;
};

// The pointer must be word-aligned: the alignment is promised to the compiler here, not tested.
// Going through memcpy keeps the access legal for a byte buffer.
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, std::assume_aligned<alignof(uint32_t)>(p), sizeof word);
    return word;
}

// Whether a word-aligned chunk holds the expected bytes exactly, eight words
// a step (`word(at)` gives the expected word at byte offset `at`).
template <typename ExpectedWord> bool SameChunkWords(const uint8_t* chunk, ExpectedWord word) {
    // Differences of eight words are gathered with OR and tested once, so a 512-byte chunk takes
    // 16 steps with one branch each. The chunk size has to stay a multiple of 32, or the last step
    // would read past the end.
    for (uint32_t at = 0; at < kNandEccChunkSize; at += 32) {
        const uint8_t* words = chunk + at;
        uint32_t differ = 0;
        [&]<uint32_t... I>(std::integer_sequence<uint32_t, I...>) {
            ((differ |= LoadWord(words + 4 * I) ^ word(at + 4 * I)), ...);
        }
        (std::make_integer_sequence<uint32_t, 8>{});
        if (differ != 0) {
            return false;
        }
    }
    return true;
}

bool WordAligned(const uint8_t* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

// Whether a chunk equals `expected`: word by word when both are word-aligned.
bool SameChunk(const uint8_t* chunk, const uint8_t* expected) {
    // LoadWord may not be used on an unaligned pointer, so one unaligned buffer is enough to send
    // both through the byte comparison.
    if (!WordAligned(chunk) || !WordAligned(expected)) {
        return std::equal(chunk, chunk + kNandEccChunkSize, expected);
    }
    return SameChunkWords(chunk, [expected](uint32_t at) { return LoadWord(expected + at); });
}

// Whether a chunk equals a filled chunk, every word of which is its first.
bool SameFilledChunk(const uint8_t* chunk, const uint8_t* filled) {
    // Only the chunk is tested, because the filled bytes come from FilledChunk, whose array is
    // declared word-aligned.
    if (!WordAligned(chunk)) {
        return std::equal(chunk, chunk + kNandEccChunkSize, filled);
    }
    const uint32_t pattern = LoadWord(filled);
    return SameChunkWords(chunk, [pattern](uint32_t) { return pattern; });
}

// Whether chunk k of a sector came back as `expected` holds it.
bool SameAsExpected(const uint8_t* chunk, const SectorContent& expected, uint32_t k) {
    return expected.chunkStride == 0 ? SameFilledChunk(chunk, expected.bytes)
                                     : SameChunk(chunk, expected.bytes + k * expected.chunkStride);
}

// A chunk's three code bytes, copied by hand: a three-byte std::copy_n becomes
// a library call on CPUs without unaligned loads.
inline void CopyCode(const uint8_t* from, uint8_t* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

inline platform::DataWidth ChunkWidth(const void* buffer) {
    return (reinterpret_cast<uintptr_t>(buffer) & 3u) == 0 ? platform::DataWidth::Bits32
                                                           : platform::DataWidth::Bits8;
}

} // namespace

// The default mapper. Init calls it from within its kernel mode scope.
platform::NandPort* FmdDriver::MapNandWindow() {
    return platform::MapIoSpace(platform::kNandWindowAddress, platform::kNandWindowSize, false);
}

// Nothing is mapped here: the port stays null until Init, and until then Ready turns away the
// calls that need the chip.
FmdDriver::FmdDriver(AddressCycles cycles, WindowMapper mapper)
    : cycles_(cycles), mapper_(std::move(mapper)) {}

platform::NandPort* FmdDriver::Init() {
    KernelModeScope mode;
    // An empty std::function would throw when called, so it counts as a window that cannot be
    // mapped. The port is stored before the reset because WaitReady works through it.
    port_ = mapper_ ? mapper_() : nullptr;
    if (port_ == nullptr) {
        return nullptr;
    }
    blockBase_ = 0;
    pageBase_ = 0;
    port_->WriteCommand(kCmdReset);
    if (!WaitReady(StatusPoll::CommandOnce)) {
        // A chip that never becomes ready is not usable: later calls fail at once.
        port_ = nullptr;
        return nullptr;
    }
    return port_;
}

// Answers from constants without asking the chip, so it also works before Init. The block size of
// 0x20000 is 64 pages of 2048 data bytes.
int32_t FmdDriver::GetInfo(FlashInfo* info) const {
    if (info == nullptr) {
        return 0;
    }
    info->flashType = 0;
    info->numBlocks = BlockCount();
    info->bytesPerBlock = kNandBlockSize;
    info->sectorsPerBlock = static_cast<uint16_t>(kNandPagesPerBlock);
    info->dataBytesPerSector = static_cast<uint16_t>(kNandPageSize);
    return 1;
}

SectorReadResult FmdDriver::Read(const SectorReadRequest& request) {
    KernelModeScope mode;
    if (!Ready() || !SectorsOnChip(request.sector, request.count)) {
        return {};
    }
    port_->WriteCommand(kCmdReset);
    // Content whose codes are not known is nothing to go by: every chunk is coded.
    const bool expecting = request.expected.Given() && request.expected.codes != nullptr;
    SectorReadResult result{true, false, expecting && request.data != nullptr};
    auto* spareBytes = reinterpret_cast<uint8_t*>(request.spare);
    SectorContent expected = expecting ? request.expected : SectorContent{};
    for (uint32_t i = 0; i < request.count; ++i) {
        uint8_t* sectorData =
            request.data != nullptr ? request.data + size_t{i} * kNandPageSize : nullptr;
        uint8_t* sectorSpare =
            spareBytes != nullptr ? spareBytes + size_t{i} * kSectorInfoSize : nullptr;
        if (expecting) {
            expected.bytes = request.expected.Sector(i);
        }
        const SectorReadResult one =
            ReadOneSector(request.sector + i, sectorData, sectorSpare, expected);
        result.codesDiffered = result.codesDiffered || one.codesDiffered;
        result.asExpected = result.asExpected && one.asExpected;
        if (!one.readable) {
            result.readable = false;
            return result;
        }
    }
    return result;
}

int32_t FmdDriver::ReadSector(uint32_t sector, uint8_t* data, SectorInfo* spare, uint32_t count) {
    return Read({sector, count, data, spare}).readable ? 1 : 0;
}

SectorContent FmdDriver::Filled(uint8_t value) {
    if (!filled_.made || filled_.value != value) {
        filled_.bytes.fill(value);
        NandEcc_Compute(filled_.codes, filled_.bytes.data());
        for (uint32_t k = 1; k < kChunksPerSector; ++k) {
            CopyCode(filled_.codes, filled_.codes + CodeOffset(k));
        }
        filled_.value = value;
        filled_.made = true;
    }
    return {filled_.bytes.data(), 0, filled_.codes};
}

SectorReadResult FmdDriver::ReadOneSector(uint32_t sector, uint8_t* data, uint8_t* spare,
                                          const SectorContent& expected) {
    SectorReadResult result{false, false, expected.Given()};
    const uint32_t row = sector + pageBase_;
    uint8_t computed[kCodeBytesPerSector] = {};
    // Each chunk comes from the array by its own Read Page; its code is computed
    // from the caller's buffer right after the transfer.
    for (uint32_t k = 0; k < kChunksPerSector; ++k) {
        if (!WaitReady(StatusPoll::CommandOnce)) {
            return result;
        }
        if (data != nullptr) {
            port_->WriteCommand(kCmdReadSetup);
            SectorAddress(ChunkColumn(k), row);
            port_->WriteCommand(kCmdReadConfirm);
            if (!WaitReady(StatusPoll::CommandOnce)) {
                return result;
            }
            port_->WriteCommand(kCmdReadSetup);
            uint8_t* chunk = data + ChunkColumn(k);
            ReadChunk(chunk);
            if (expected.Given() && SameAsExpected(chunk, expected, k)) {
                CopyCode(expected.codes + CodeOffset(k), computed + CodeOffset(k));
            } else {
                NandEcc_Compute(computed + CodeOffset(k), chunk);
                result.asExpected = false;
            }
        }
    }

    if (data != nullptr) {
        port_->WriteCommand(kCmdReadColumn);
        port_->WriteAddress(static_cast<uint8_t>(kSpareColumn));
        port_->WriteAddress(static_cast<uint8_t>(kSpareColumn >> 8));
        port_->WriteCommand(kCmdReadColumnConfirm);
    } else {
        port_->WriteCommand(kCmdReadSetup);
        SectorAddress(kSpareColumn, row);
        port_->WriteCommand(kCmdReadConfirm);
        if (!WaitReady(StatusPoll::CommandOnce)) {
            return result;
        }
        port_->WriteCommand(kCmdReadSetup);
    }

    if (spare != nullptr) {
        port_->ReadData(spare, kSectorInfoSize, platform::DataWidth::Bits8);
    }
    if (data == nullptr) {
        result.readable = true; // a spare-only read compares no codes
        return result;
    }
    if (spare == nullptr) {
        uint8_t dropped[kSectorInfoSize];
        port_->ReadData(dropped, kSectorInfoSize, platform::DataWidth::Bits8);
    }
    uint8_t stored[kCodeBytesPerSector];
    port_->ReadData(stored, kCodeBytesPerSector, platform::DataWidth::Bits8);
    for (uint32_t b = 0; b < kCodeBytesPerSector; ++b) {
        if (stored[b] != computed[b]) {
            platform::DebugPrintf(
                u"FMD: ERROR - ECC Values are different! pbECC = 0x%x wData= 0x%x \n", computed[b],
                stored[b]);
            result.codesDiffered = true;
        }
    }
    result.readable = !result.codesDiffered || CorrectSector(sector, data, computed, stored);
    return result;
}

bool FmdDriver::CorrectSector(uint32_t sector, uint8_t* data,
                              const uint8_t computed[kCodeBytesPerSector],
                              const uint8_t stored[kCodeBytesPerSector]) {
    for (uint32_t k = 0; k < kChunksPerSector; ++k) {
        const ChunkCheck check =
            CheckChunk(data + ChunkColumn(k), computed + CodeOffset(k), stored + CodeOffset(k));
        if (!Readable(check.state)) {
            platform::DebugPrintf(
                u"FMD: ERROR - Sector data (sector 0x%x) Unable to correct invalid data!\r\n",
                sector);
            return false;
        }
    }
    return true;
}

SectorWriteResult FmdDriver::Write(const SectorWriteRequest& request) {
    KernelModeScope mode;
    SectorWriteResult result;
    if (!request.data.Given() && request.spare == nullptr) {
        return result;
    }
    if (!Ready() || !SectorsOnChip(request.sector, request.count)) {
        return result;
    }
    WriteEnableScope writeEnable;
    const auto* spareBytes = reinterpret_cast<const uint8_t*>(request.spare);
    SectorContent& sector = result.last;
    sector = request.data;
    for (uint32_t i = 0; i < request.count; ++i) {
        const uint8_t* sectorSpare =
            spareBytes != nullptr ? spareBytes + size_t{i} * kSectorInfoSize : nullptr;
        if (sector.Given()) {
            sector.bytes = request.data.Sector(i);
        }
        if (!WriteOneSector(request.sector + i, sector, sectorSpare, result.computedCodes)) {
            result.last = {};
            return result;
        }
    }
    result.written = true;
    return result;
}

int32_t FmdDriver::WriteSector(uint32_t sector, const uint8_t* data, const SectorInfo* spare,
                               uint32_t count) {
    return Write({sector, count, SectorContent::Pages(data), spare}).written ? 1 : 0;
}

bool FmdDriver::WriteOneSector(uint32_t sector, const SectorContent& data, const uint8_t* spare,
                               uint8_t (&computed)[kCodeBytesPerSector]) {
    static constexpr uint8_t kErasedInfo[kSectorInfoSize] = {0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF};
    const uint32_t row = sector + pageBase_;
    port_->WriteCommand(kCmdProgramSetup);
    if (data.Given()) {
        SectorAddress(0, row);
        for (uint32_t k = 0; k < kChunksPerSector; ++k) {
            const uint8_t* chunk = data.bytes + k * data.chunkStride;
            WriteChunk(chunk);
            if (data.codes == nullptr) {
                NandEcc_Compute(computed + CodeOffset(k), chunk);
            }
            // On to the next chunk's column (after the last: the spare area's).
            port_->WriteCommand(kCmdProgramColumn);
            port_->WriteAddress(static_cast<uint8_t>(ChunkColumn(k + 1)));
            port_->WriteAddress(static_cast<uint8_t>(ChunkColumn(k + 1) >> 8));
        }
        port_->WriteCommand(kCmdProgramColumn);
        port_->WriteAddress(static_cast<uint8_t>(kSpareColumn));
        port_->WriteAddress(static_cast<uint8_t>(kSpareColumn >> 8));
        const uint8_t* info = spare != nullptr ? spare : kErasedInfo;
        port_->WriteData(info, kSectorInfoSize, platform::DataWidth::Bits8);
        const uint8_t* codes = data.codes != nullptr ? data.codes : computed;
        port_->WriteData(codes, kCodeBytesPerSector, platform::DataWidth::Bits8);
    } else {
        // Spare only: the stored codes of the sector are left as they are.
        SectorAddress(kSpareColumn, row);
        port_->WriteData(spare, kSectorInfoSize, platform::DataWidth::Bits8);
    }
    port_->WriteCommand(kCmdProgramConfirm);
    // The program status is not examined: callers verify by reading back.
    return WaitReady(StatusPoll::CommandEachRead).has_value();
}

// Unlike a program, an erase has its status examined: both a timeout and the chip's fail bit give
// 0.
int32_t FmdDriver::EraseBlock(uint32_t block) {
    KernelModeScope mode;
    if (!Ready() || !BlockOnChip(block)) {
        return 0;
    }
    WriteEnableScope writeEnable;
    port_->WriteCommand(kCmdEraseSetup);
    // An erase takes row bytes without a column. Block 5 starts at page 320, or 0x140, and goes
    // out as 0x40, 0x01.
    RowAddress((block + blockBase_) * kNandPagesPerBlock);
    port_->WriteCommand(kCmdEraseConfirm);
    const std::optional<uint8_t> status = WaitReady(StatusPoll::CommandEachRead);
    return status && (*status & kStatusFail) == 0 ? 1 : 0;
}

uint32_t FmdDriver::GetBlockStatus(uint32_t block) {
    KernelModeScope mode;
    if (!Ready() || !BlockOnChip(block)) {
        return BLOCK_STATUS_UNKNOWN;
    }
    port_->WriteCommand(kCmdReset);
    if (!WaitReady(StatusPoll::CommandOnce)) {
        return BLOCK_STATUS_UNKNOWN;
    }
    SectorInfo info;
    const int32_t read = ReadSector(block * kNandPagesPerBlock, nullptr, &info, 1);
    // Tested before the read result: info starts with all bytes 0xFF, so a read that failed before
    // delivering the spare falls through to the unknown status below.
    if (info.badBlock != 0xFF) {
        return BLOCK_STATUS_BAD;
    }
    if (read == 0) {
        return BLOCK_STATUS_UNKNOWN;
    }
    uint32_t status = 0;
    // A cleared bit means the flag is set. A byte of 0xFE gives RESERVED (0x08), 0xFC gives both
    // flags (0x0C), and 0xFF gives 0, a good block without flags.
    if ((info.oemReserved & OEM_BLOCK_READONLY) == 0) {
        status |= BLOCK_STATUS_READONLY;
    }
    if ((info.oemReserved & OEM_BLOCK_RESERVED) == 0) {
        status |= BLOCK_STATUS_RESERVED;
    }
    return status;
}

int32_t FmdDriver::MarkBlockBad(uint32_t block) {
    SectorInfo info;
    // The other info bytes stay 0xFF, so programming them leaves any flags already on the page in
    // place. The data and its codes are not touched.
    info.badBlock = 0x00;
    KernelModeScope mode;
    if (!Ready() || !BlockOnChip(block)) {
        return 0;
    }
    port_->WriteCommand(kCmdReset);
    if (!WaitReady(StatusPoll::CommandOnce)) {
        return 0;
    }
    return WriteSector(block * kNandPagesPerBlock, nullptr, &info, 1);
}

int32_t FmdDriver::SetBlockStatus(uint32_t block, uint32_t status) {
    if (!BlockOnChip(block)) {
        return 0;
    }
    // The bad mark goes in first, so the spare bytes read below already include it and are written
    // back with it.
    if ((status & BLOCK_STATUS_BAD) != 0 && MarkBlockBad(block) == 0) {
        return 0;
    }
    // Without a flag to set there is nothing more to program. A status of 0 therefore succeeds
    // without clearing flags the block already carries.
    if ((status & (BLOCK_STATUS_READONLY | BLOCK_STATUS_RESERVED)) == 0) {
        return 1;
    }
    const uint32_t sector = block * kNandPagesPerBlock;
    SectorInfo info;
    if (ReadSector(sector, nullptr, &info, 1) == 0) {
        return 0;
    }
    // Programming only clears bits, so flags set here stay until the next erase.
    if ((status & BLOCK_STATUS_READONLY) != 0) {
        // From 0xFF, READONLY alone gives 0xFD and both flags give 0xFC. A flag already stored
        // stays, because the byte was read from the page first.
        info.oemReserved &= static_cast<uint8_t>(~OEM_BLOCK_READONLY);
    }
    if ((status & BLOCK_STATUS_RESERVED) != 0) {
        info.oemReserved &= static_cast<uint8_t>(~OEM_BLOCK_RESERVED);
    }
    return WriteSector(sector, nullptr, &info, 1);
}

// Returns the status byte that showed ready, so a caller can look at its fail bit, or nothing
// after a timeout. CommandOnce relies on the chip repeating its status on further reads;
// CommandEachRead asks anew before each one.
std::optional<uint8_t> FmdDriver::WaitReady(StatusPoll poll) {
    if (poll == StatusPoll::CommandOnce) {
        port_->WriteCommand(kCmdReadStatus);
    }
    uint64_t start = 0;
    for (uint32_t polls = 1;; ++polls) {
        if (poll == StatusPoll::CommandEachRead) {
            port_->WriteCommand(kCmdReadStatus);
        }
        const uint8_t status = port_->ReadData8();
        if ((status & kStatusReady) != 0) {
            return status;
        }
        if (polls % kPollsPerClockCheck != 0) {
            continue;
        }
        const uint64_t now = platform::GetTickCount();
        // The first look at the clock, at poll 256, only sets the start time. The limit is tested
        // from poll 512 on, so the time before poll 256 is not counted.
        if (polls == kPollsPerClockCheck) {
            start = now;
        } else if (now - start >= kNandReadyTimeoutMs) {
            platform::DebugPrintf(
                u"FMD: ERROR - NAND device not ready after %u ms (status 0x%x)!\r\n",
                static_cast<unsigned>(kNandReadyTimeoutMs), status);
            return std::nullopt;
        }
    }
}

// The column goes low byte first, then the row: the spare column 2048 is sent as 0x00, 0x08. The
// chip expects exactly this order and number of bytes.
void FmdDriver::SectorAddress(uint32_t column, uint32_t row) {
    port_->WriteAddress(static_cast<uint8_t>(column));
    port_->WriteAddress(static_cast<uint8_t>(column >> 8));
    RowAddress(row);
}

void FmdDriver::RowAddress(uint32_t row) {
    port_->WriteAddress(static_cast<uint8_t>(row));
    port_->WriteAddress(static_cast<uint8_t>(row >> 8));
    // The last page, 65535, fits in two row bytes, so with these 1024 blocks the third byte is 0.
    // A chip with five cycles still has to receive it.
    if (cycles_ == AddressCycles::Five) {
        port_->WriteAddress(static_cast<uint8_t>(row >> 16));
    }
}

// A chunk goes as 32-bit accesses from a word-aligned buffer, else as bytes;
// either way as one run through the port.
void FmdDriver::ReadChunk(uint8_t* chunk) {
    port_->ReadData(chunk, kNandEccChunkSize, ChunkWidth(chunk));
}

void FmdDriver::WriteChunk(const uint8_t* chunk) {
    port_->WriteData(chunk, kNandEccChunkSize, ChunkWidth(chunk));
}

bool FmdDriver::Ready() const {
    if (port_ == nullptr) {
        platform::DebugPrintf(u"FMD: ERROR - NAND device not initialised!\r\n");
        return false;
    }
    return true;
}

uint32_t FmdDriver::BlockCount() const {
    return kNandBlockCount - blockBase_;
}

// Addresses beyond the chip would wrap round in the row bytes and land on other
// pages (block 0 among them), so they are refused before the chip sees them.
bool FmdDriver::SectorsOnChip(uint32_t sector, uint32_t count) const {
    // The sum is taken in 64 bits because sector 0xFFFFFFFF plus one would wrap to 0 in 32 bits
    // and pass. With 65536 pages, sector 65535 with a count of 1 is accepted and with 2 refused.
    const uint64_t end = uint64_t{sector} + count;
    if (count == 0 || end <= uint64_t{BlockCount()} * kNandPagesPerBlock) {
        return true;
    }
    platform::DebugPrintf(u"FMD: ERROR - Sectors 0x%x to 0x%llx are beyond the flash!\r\n", sector,
                          static_cast<unsigned long long>(end - 1));
    return false;
}

bool FmdDriver::BlockOnChip(uint32_t block) const {
    // Valid blocks run from 0 to 1023 while the block base is 0; a base above 0 would lower the
    // limit by as much.
    if (block < BlockCount()) {
        return true;
    }
    platform::DebugPrintf(u"FMD: ERROR - Block 0x%x is beyond the flash!\r\n", block);
    return false;
}

FmdDriver& ProcessFmdDriver() {
    // Built on the first call with the board's cycle count and the default mapper. It has no port
    // until its Init has succeeded.
    static FmdDriver driver;
    return driver;
}

} // namespace nand
