// How the simulated chip behaves where a real part leaves room:
// - it is always ready at once; the status byte is 0x40, plus 0x01 after an
//   erase or program that failed (cleared by the next one or by a reset);
// - the write-protect line starts low (protected), as on a board at power-up;
// - "page reads" counts array loads (each Read Page confirm), "bytes read" and
//   "bytes written" the page data moved through the data register;
// - faults (power cut, read flips, failing erases and programs) behave as
//   platform/sim/NandFaults.h says;
// - protocol mistakes are collected in Errors() and never change the flash.
#include "platform/sim/SimulatedNand.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::sim {

namespace {

using namespace platform::nand_protocol;

using namespace nand_geometry;
// More than the five bytes the longest accepted address has; further bytes are counted but not
// stored.
constexpr size_t kMaxAddressBytes = 8;

// At least two digits, more when needed: 5 gives 0x05 and 4660 gives 0x1234.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

struct SimulatedNand::Impl {
    std::mutex commandMutex;
    // Where the chip is in its command protocol.
    enum class Phase {
        Idle,
        ReadAddress,    // after 0x00: address bytes up to 0x30, or data output
        ReadColumn,     // after 0x05: two column bytes up to 0xE0
        ProgramAddress, // after 0x80: column and row bytes up to the first data
        ProgramColumn,  // after 0x85: two column bytes up to the next data
        ProgramData,    // loading the page register
        EraseAddress,   // after 0x60: row bytes up to 0xD0
    };
    // What a data read delivers. Kept apart from the phase, so the status can be read in the
    // middle of a program without ending it.
    enum class Output { None, Status, Data };

    std::unique_ptr<NandImageStore> store;
    NandFaultInjector faults;
    uint32_t writeProtectLevel = 0;
    NandCounters counters;
    std::vector<std::string> errors;
    bool recording = false;
    std::vector<PortAccess> recorded;

    Phase phase = Phase::Idle;
    Output output = Output::None;
    std::array<uint8_t, kMaxAddressBytes> address{};
    // Counts every address byte since the phase began, also those beyond the array, so it must
    // pass CheckAddressCount before the bytes are decoded.
    size_t addressCount = 0;
    bool statusFail = false;

    // Shared by reads and programs, so a program set-up destroys the page read before it.
    std::array<uint8_t, kPageSize> pageRegister{};
    // True from a page load until a reset or a program set-up; it lets 0x00 return to data output.
    bool registerLoaded = false;
    // Position of the next byte in the register. It may equal kPageSize, which means that the end
    // has been reached.
    uint32_t column = 0;
    // Limits an overrun to one error however many bytes follow; setting a new column arms it
    // again.
    bool columnErrorReported = false;

    // Set only once a program's address has been accepted. While it is false, data bytes are
    // dropped and the confirm reports failure.
    bool programValid = false;
    uint32_t programPage = 0;

    uint8_t* Block(uint32_t block) { return store->Block(block); }
    // Does no range check: the page comes from DecodeRow or from a caller that has compared it
    // with kPages. Page kPagesPerBlock + 3 is the fourth page of block 1.
    uint8_t* PageBytes(uint32_t page) {
        return Block(page / kPagesPerBlock) + size_t{page % kPagesPerBlock} * kPageSize;
    }

    void Error(std::string message) { errors.push_back(std::move(message)); }

    void Record(PortAccess::Kind kind, uint32_t value) {
        if (recording) {
            recorded.push_back({kind, value});
        }
    }

    uint8_t Status() const {
        return static_cast<uint8_t>(kStatusReady | (statusFail ? kStatusFail : 0));
    }

    void BeginAddressPhase(Phase next) {
        phase = next;
        addressCount = 0;
    }

    // Row of a page address: the bytes after the two column bytes, 2 or 3 of them.
    std::optional<uint32_t> DecodeRow(size_t first, const char* operation) {
        // Relies on the address count having been checked, or the subtraction could wrap and the
        // loop run past the array. The lowest byte comes first: 0x40, 0x01 gives 0x40 + 0x100 =
        // 320.
        const size_t rowBytes = addressCount - first;
        uint32_t row = 0;
        for (size_t i = 0; i < rowBytes; ++i) {
            row |= uint32_t{address[first + i]} << (8 * i);
        }
        if (row >= kPages) {
            Error(std::string(operation) + ": row " + Hex(row) + " beyond the chip");
            return std::nullopt;
        }
        return row;
    }

    // Two bytes, the low one first: 0x10, 0x02 gives 528. A column equal to kPageSize is already
    // refused.
    std::optional<uint32_t> DecodeColumn(const char* operation) {
        const uint32_t value = uint32_t{address[0]} | (uint32_t{address[1]} << 8);
        if (value >= kPageSize) {
            Error(std::string(operation) + ": column " + std::to_string(value) +
                  " beyond the page");
            return std::nullopt;
        }
        return value;
    }

    // The two limits are the only counts allowed or the ends of a range of two. Three bytes for a
    // read give "Read Page: 3 address bytes (expects 4 or 5)".
    bool CheckAddressCount(const char* operation, size_t low, size_t high) {
        if (addressCount >= low && addressCount <= high) {
            return true;
        }
        Error(std::string(operation) + ": " + std::to_string(addressCount) +
              " address bytes (expects " + std::to_string(low) +
              (low == high ? "" : " or " + std::to_string(high)) + ")");
        return false;
    }

    // The program's address phase ends with its first data byte, 0x85 or 0x10.
    void CloseProgramAddress() {
        if (phase == Phase::ProgramAddress) {
            programValid = false;
            if (CheckAddressCount("Page Program", 4, 5)) {
                // Column and row are both decoded before either is judged, so two bad values leave
                // two errors.
                const auto col = DecodeColumn("Page Program");
                const auto row = DecodeRow(2, "Page Program");
                if (col && row) {
                    column = *col;
                    programPage = *row;
                    programValid = true;
                }
            }
        } else if (phase == Phase::ProgramColumn) {
            // Moves only the column; the page and the bytes loaded so far stay. A bad column
            // spoils the whole program, not just the bytes after it.
            if (CheckAddressCount("Change Write Column", 2, 2)) {
                if (const auto col = DecodeColumn("Change Write Column")) {
                    column = *col;
                } else {
                    programValid = false;
                }
            } else {
                programValid = false;
            }
        } else {
            // Already loading data: the column must stay where the last byte left it. This makes
            // the method fit to be called before every data byte.
            return;
        }
        columnErrorReported = false;
        phase = Phase::ProgramData;
    }

    bool InProgram() const {
        return phase == Phase::ProgramAddress || phase == Phase::ProgramColumn ||
               phase == Phase::ProgramData;
    }

    void LoadPage(uint32_t page, uint32_t startColumn) {
        std::memcpy(pageRegister.data(), PageBytes(page), kPageSize);
        registerLoaded = true;
        column = startColumn;
        columnErrorReported = false;
        ++counters.pageReads;
        // Works on the copy in the register, so the stored page keeps its bits.
        faults.ApplyReadFlips(page, pageRegister.data());
    }

    void ConfirmRead() {
        if (phase != Phase::ReadAddress) {
            Error("Read Page confirm (0x30) without a read set-up");
            phase = Phase::Idle;
            return;
        }
        // Set before the checks, so a refused address leaves the chip idle and the next operation
        // needs a new set-up.
        phase = Phase::Idle;
        if (!CheckAddressCount("Read Page", 4, 5)) {
            return;
        }
        const auto col = DecodeColumn("Read Page");
        const auto row = DecodeRow(2, "Read Page");
        if (!col || !row) {
            return;
        }
        LoadPage(*row, *col);
        output = Output::Data;
    }

    // Moves within the page already in the register: nothing is loaded from the array and the page
    // read counter stays.
    void ConfirmReadColumn() {
        if (phase != Phase::ReadColumn) {
            Error("Change Read Column confirm (0xE0) without 0x05");
            phase = Phase::Idle;
            return;
        }
        phase = Phase::Idle;
        if (!CheckAddressCount("Change Read Column", 2, 2)) {
            return;
        }
        if (const auto col = DecodeColumn("Change Read Column")) {
            column = *col;
            columnErrorReported = false;
            output = Output::Data;
        }
    }

    void ConfirmProgram() {
        if (!InProgram()) {
            Error("Page Program confirm (0x10) without 0x80");
            phase = Phase::Idle;
            return;
        }
        // Needed when no data byte came after the address or the column: the address is still
        // undecoded then.
        CloseProgramAddress();
        phase = Phase::Idle;
        output = Output::None;
        if (!programValid) {
            statusFail = true;
            return;
        }
        // Uses the set-up up; another confirm needs a new 0x80 first.
        programValid = false;
        // A refused change fails the status and leaves both the counter and the flash as they
        // were.
        if (!faults.TakeChange()) {
            statusFail = true;
            return;
        }
        // Counted ahead of the write-protect test, so an attempt on a protected chip counts too.
        ++counters.pagePrograms;
        if (writeProtectLevel == 0) {
            statusFail = true;
            return;
        }
        statusFail = false;
        if (faults.ProgramFails(programPage)) {
            return; // changes nothing, reports success
        }
        // Programming can only turn 1 bits into 0 bits.
        uint8_t* stored = PageBytes(programPage);
        for (uint32_t i = 0; i < kPageSize; ++i) {
            // Stored 0xF0 with 0x3C in the register gives 0x30: bits already 0 stay 0 until the
            // block is erased.
            stored[i] &= pageRegister[i];
        }
    }

    void ConfirmErase() {
        if (phase != Phase::EraseAddress) {
            Error("Block Erase confirm (0xD0) without 0x60");
            phase = Phase::Idle;
            return;
        }
        phase = Phase::Idle;
        output = Output::None;
        // Failure is assumed first, so that each early return below reports it; only the path that
        // erases takes it back.
        statusFail = true;
        if (!CheckAddressCount("Block Erase", 2, 3)) {
            return;
        }
        const auto row = DecodeRow(0, "Block Erase");
        // The row is tested first, so a bad address never reaches TakeChange.
        if (!row || !faults.TakeChange()) {
            return;
        }
        ++counters.blockErases;
        // The page part of the row is dropped: any page of a block addresses the whole block.
        const uint32_t block = *row / kPagesPerBlock;
        if (writeProtectLevel == 0 || faults.EraseFails(block)) {
            return;
        }
        statusFail = false;
        std::memset(Block(block), 0xFF, kBlockBytes);
    }

    void Command(uint8_t command) {
        Record(PortAccess::Kind::Command, command);
        // An address phase with no bytes yet may be left without an error, as after 0x00 was used
        // only to return to data output. The confirm commands are let through because their own
        // handlers judge the phase, and programs are handled case by case below.
        if ((phase == Phase::ReadAddress || phase == Phase::ReadColumn ||
             phase == Phase::EraseAddress) &&
            addressCount != 0 && command != kCmdReadConfirm && command != kCmdReadColumnConfirm &&
            command != kCmdEraseConfirm) {
            Error("command " + Hex(command) + " inside an unfinished address phase");
            phase = Phase::Idle;
        }
        switch (command) {
        // Gives up whatever was under way; the stored flash, the counters and the write-protect
        // level are not touched.
        case kCmdReset:
            phase = Phase::Idle;
            output = Output::None;
            statusFail = false;
            programValid = false;
            registerLoaded = false;
            break;
        case kCmdReadStatus:
            // A status read ends a read or erase set-up; a program keeps going.
            if (!InProgram()) {
                phase = Phase::Idle;
            }
            output = Output::Status;
            break;
        case kCmdReadSetup:
            if (InProgram()) {
                Error("Read Page set-up (0x00) during a page program");
                programValid = false;
            }
            // Also "back to data output" after a status read.
            BeginAddressPhase(Phase::ReadAddress);
            // Reading goes on from the current column, as long as no address byte follows; the
            // first one switches the output off in Address().
            output = registerLoaded ? Output::Data : Output::None;
            break;
        case kCmdReadConfirm:
            ConfirmRead();
            break;
        case kCmdReadColumn:
            if (!registerLoaded) {
                Error("Change Read Column (0x05) with no page loaded");
            }
            BeginAddressPhase(Phase::ReadColumn);
            break;
        case kCmdReadColumnConfirm:
            ConfirmReadColumn();
            break;
        case kCmdProgramSetup:
            if (InProgram()) {
                Error("Page Program set-up (0x80) during a page program");
            }
            // Bytes never loaded stay 0xFF, and combining a stored byte with 0xFF leaves it
            // unchanged. That is what makes it possible to program only part of a page.
            pageRegister.fill(0xFF);
            registerLoaded = false;
            faults.ForgetPendingFlips();
            programValid = false;
            output = Output::None;
            BeginAddressPhase(Phase::ProgramAddress);
            break;
        case kCmdProgramColumn:
            if (!InProgram()) {
                Error("Change Write Column (0x85) without 0x80");
                phase = Phase::Idle;
                break;
            }
            // Has to come before the new phase starts, which sets the count to zero and would lose
            // the address collected after 0x80.
            CloseProgramAddress();
            BeginAddressPhase(Phase::ProgramColumn);
            break;
        case kCmdProgramConfirm:
            ConfirmProgram();
            break;
        case kCmdEraseSetup:
            if (InProgram()) {
                Error("Block Erase set-up (0x60) during a page program");
            }
            output = Output::None;
            BeginAddressPhase(Phase::EraseAddress);
            break;
        case kCmdEraseConfirm:
            ConfirmErase();
            break;
        default:
            Error("unknown command " + Hex(command));
            break;
        }
    }

    void Address(uint8_t value) {
        Record(PortAccess::Kind::Address, value);
        const bool collecting = phase == Phase::ReadAddress || phase == Phase::ReadColumn ||
                                phase == Phase::ProgramAddress || phase == Phase::ProgramColumn ||
                                phase == Phase::EraseAddress;
        if (!collecting) {
            Error("address byte " + Hex(value) + " outside an address phase");
            return;
        }
        // The count goes on past the array's end, so too long an address is still refused by its
        // true length.
        if (addressCount < kMaxAddressBytes) {
            address[addressCount] = value;
        }
        ++addressCount;
        if (phase == Phase::ReadAddress) {
            output = Output::None; // a new page is being addressed
        }
    }

    uint8_t ReadByte() {
        switch (output) {
        case Output::Status:
            return Status();
        case Output::Data:
            if (column >= kPageSize) {
                if (!columnErrorReported) {
                    Error("data read beyond the page register");
                    columnErrorReported = true;
                }
                // The column stays put, so further reads give 0xFF again without adding errors.
                return 0xFF;
            }
            // Told the column before it moves on, so it sees the position of the byte being
            // delivered.
            faults.UseUpOnceFlips(column);
            ++counters.bytesRead;
            return pageRegister[column++];
        case Output::None:
            break;
        }
        Error("data read with nothing to output");
        output = Output::Status; // report once, then give the status byte
        return 0xFF;
    }

    // A run of data register reads: one copy out of the page register when the
    // whole run lies in it, else byte by byte with the errors of single reads.
    void ReadBytes(uint8_t* to, size_t count) {
        if (output != Output::Data || column > kPageSize || count > kPageSize - column) {
            for (size_t i = 0; i < count; ++i) {
                to[i] = ReadByte();
            }
            return;
        }
        if (faults.HasPendingOnceFlips()) {
            // Every chunk the run touches is read out, as by its first byte.
            for (size_t at = column; at < column + count;
                 at = (at / kFlipChunkSize + 1) * kFlipChunkSize) {
                faults.UseUpOnceFlips(static_cast<uint32_t>(at));
            }
        }
        std::memcpy(to, pageRegister.data() + column, count);
        column += static_cast<uint32_t>(count);
        counters.bytesRead += count;
    }

    // A run of data register writes: one copy into the page register when the
    // whole run fits, else byte by byte with the errors of single writes.
    void WriteBytes(const uint8_t* from, size_t count) {
        // An empty run must not count as the first data byte, which would end the address phase.
        if (count == 0) {
            return;
        }
        if (InProgram()) {
            CloseProgramAddress();
            // Dropped without a message here: the error was recorded when the address was refused.
            if (!programValid) {
                return;
            }
            if (column <= kPageSize && count <= kPageSize - column) {
                std::memcpy(pageRegister.data() + column, from, count);
                column += static_cast<uint32_t>(count);
                counters.bytesWritten += count;
                return;
            }
        }
        // Also the way for a run outside a program, which leaves one error for each byte.
        for (size_t i = 0; i < count; ++i) {
            WriteByte(from[i]);
        }
    }

    void WriteByte(uint8_t value) {
        if (!InProgram()) {
            Error("data byte " + Hex(value) + " written outside a page program");
            return;
        }
        CloseProgramAddress();
        if (!programValid) {
            return;
        }
        if (column >= kPageSize) {
            if (!columnErrorReported) {
                Error("data written beyond the page register");
                columnErrorReported = true;
            }
            return;
        }
        ++counters.bytesWritten;
        pageRegister[column++] = value;
    }
};

SimulatedNand::SimulatedNand(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimulatedNand::~SimulatedNand() = default;

std::unique_ptr<SimulatedNand> SimulatedNand::OverStore(std::unique_ptr<NandImageStore> store,
                                                        const NandFaults& faults) {
    auto impl = std::make_unique<Impl>();
    impl->store = std::move(store);
    impl->faults.SetFaults(faults);
    return std::unique_ptr<SimulatedNand>(new SimulatedNand(std::move(impl)));
}

// The factory bad blocks are marked through an injector of its own before the chip takes the store
// over; the chip's injector then gets the same faults in OverStore.
std::unique_ptr<SimulatedNand> SimulatedNand::CreateInMemory(const NandFaults& faults) {
    auto store = MakeMemoryImageStore();
    NandFaultInjector marks;
    marks.SetFaults(faults);
    marks.MarkFactoryBadBlocks(*store);
    return OverStore(std::move(store), faults);
}

ErrorOr<std::unique_ptr<SimulatedNand>> SimulatedNand::OpenImage(const std::filesystem::path& image,
                                                                 const NandFaults& faults) {
    NandFaultInjector marks;
    marks.SetFaults(faults);
    ErrorOr<std::unique_ptr<NandImageStore>> store = OpenImageFileStore(
        image, kImageSize, [&](NandImageStore& fresh) { marks.MarkFactoryBadBlocks(fresh); });
    if (!store) {
        return store.Error();
    }
    return OverStore(store.Release(), faults);
}

void SimulatedNand::WriteCommand(uint8_t command) {
    // An erase or program happens inside its confirm command: CutPower waits
    // for it, so the power never goes in the middle of one.
    std::lock_guard lock(impl_->commandMutex);
    impl_->Command(command);
}

// Takes no lock: address and data cycles change the protocol state and the page register, while
// the flash changes inside the confirm commands.
void SimulatedNand::WriteAddress(uint8_t address) {
    impl_->Address(address);
}

uint8_t SimulatedNand::ReadData8() {
    const uint8_t value = impl_->ReadByte();
    impl_->Record(PortAccess::Kind::Read8, value);
    return value;
}

uint32_t SimulatedNand::ReadData32() {
    uint32_t value = 0;
    // The first byte read is the lowest: 0x11, 0x22, 0x33, 0x44 gives 0x44332211. WriteData32
    // splits a value in the same order.
    for (uint32_t i = 0; i < 4; ++i) {
        value |= uint32_t{impl_->ReadByte()} << (8 * i);
    }
    // Recorded as one 32-bit access, not as four bytes.
    impl_->Record(PortAccess::Kind::Read32, value);
    return value;
}

void SimulatedNand::WriteData8(uint8_t value) {
    impl_->Record(PortAccess::Kind::Write8, value);
    impl_->WriteByte(value);
}

void SimulatedNand::WriteData32(uint32_t value) {
    impl_->Record(PortAccess::Kind::Write32, value);
    for (uint32_t i = 0; i < 4; ++i) {
        impl_->WriteByte(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void SimulatedNand::ReadData(uint8_t* to, size_t count, DataWidth width) {
    // A bulk copy would leave no trace, so while recording is on the base class splits the run
    // into single accesses.
    if (impl_->recording) {
        NandPort::ReadData(to, count, width); // the single accesses, each recorded
        return;
    }
    impl_->ReadBytes(to, count);
}

void SimulatedNand::WriteData(const uint8_t* from, size_t count, DataWidth width) {
    if (impl_->recording) {
        NandPort::WriteData(from, count, width);
        return;
    }
    impl_->WriteBytes(from, count);
}

// Direct access to the stored bytes: a change made through the pointer passes by the protocol, the
// counters and the write-protect level. Null for a page beyond the chip.
uint8_t* SimulatedNand::Page(uint32_t page) {
    return page < kPages ? impl_->PageBytes(page) : nullptr;
}

const uint8_t* SimulatedNand::Page(uint32_t page) const {
    return page < kPages ? impl_->PageBytes(page) : nullptr;
}

void SimulatedNand::MarkFactoryBad(uint32_t block) {
    if (block < kBlocks) {
        impl_->PageBytes(block * kPagesPerBlock)[kBadBlockMarkColumn] = 0x00;
    }
}

void SimulatedNand::Flush() {
    impl_->store->Flush();
}

void SimulatedNand::SetFaults(const NandFaults& faults) {
    impl_->faults.SetFaults(faults);
}

NandFaults& SimulatedNand::Faults() {
    return impl_->faults.Faults();
}

void SimulatedNand::SetWriteProtectLevel(uint32_t level) {
    // Any level other than 0 is kept as 1, so high reads back the same whatever value the caller
    // used.
    impl_->writeProtectLevel = level != 0 ? 1 : 0;
}

uint32_t SimulatedNand::WriteProtectLevel() const {
    return impl_->writeProtectLevel;
}

const NandCounters& SimulatedNand::Counters() const {
    return impl_->counters;
}

void SimulatedNand::ResetCounters() {
    impl_->counters = {};
}

const std::vector<std::string>& SimulatedNand::Errors() const {
    return impl_->errors;
}

void SimulatedNand::ClearErrors() {
    impl_->errors.clear();
}

void SimulatedNand::SetRecording(bool on) {
    impl_->recording = on;
}

const std::vector<PortAccess>& SimulatedNand::Recorded() const {
    return impl_->recorded;
}

void SimulatedNand::ClearRecorded() {
    impl_->recorded.clear();
}

void SimulatedNand::SetPowerCutHandler(std::function<void()> handler) {
    impl_->faults.SetPowerCutAction(std::move(handler));
}

bool SimulatedNand::PowerCut() const {
    return impl_->faults.PowerCut();
}

// The mutex is not recursive, so a thread that is inside WriteCommand must not call this.
void SimulatedNand::CutPower() {
    std::lock_guard lock(impl_->commandMutex);
    impl_->faults.CutPower();
}

} // namespace platform::sim
