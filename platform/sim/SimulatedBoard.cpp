#include "platform/sim/SimulatedBoard.h"

#include "platform/Kernel.h"
#include "platform/sim/InstalledNand.h"

namespace platform::sim {

namespace {

// The request record's leading fields: request code, GPIO number, level.
constexpr uint32_t kBoardRecordFieldsSize = 3 * sizeof(uint32_t);
// The board's GPIO of the flash write-protect line: high lets it erase and program.
constexpr uint32_t kFlashWriteProtectGpio = 134;

// Byte by byte: the record need not be word-aligned, and a four-byte memcpy
// is a library call on CPUs without unaligned loads.
uint32_t RecordField(const void* record, uint32_t index) {
    const uint8_t* field = static_cast<const uint8_t*>(record) + index * sizeof(uint32_t);
    return uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
           uint32_t{field[3]} << 24;
}

} // namespace

bool BoardControl(const void* input, uint32_t inputSize) {
    if (input == nullptr || inputSize < kBoardRecordFieldsSize) {
        return false;
    }
    const uint32_t request = RecordField(input, 0);
    const uint32_t gpio = RecordField(input, 1);
    const uint32_t level = RecordField(input, 2);
    if (request != kBoardRequestSetGpio || gpio != kFlashWriteProtectGpio) {
        return false;
    }
    SimulatedNand* chip = InstalledSimulatedNand();
    if (chip == nullptr) {
        return false;
    }
    chip->SetWriteProtectLevel(level);
    return true;
}

} // namespace platform::sim
