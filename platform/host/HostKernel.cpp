// The kernel services of platform/Kernel.h on the host: the board's GPIO request
// drives the simulated chip's write-protect line, the reboot request ends the
// run, and mapping the NAND window gives the installed simulated chip.

#include <cstring>
#include <utility>

#include "platform/Kernel.h"
#include "platform/host/HostKernel.h"
#include "platform/host/HostRun.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"

namespace platform {

namespace {

// The request record's leading fields: request code, GPIO number, level.
constexpr uint32_t kBoardRecordFieldsSize = 3 * sizeof(uint32_t);
// The board's GPIO of the flash write-protect line: high lets it erase and program.
constexpr uint32_t kFlashWriteProtectGpio = 134;

bool& ThreadKernelMode() {
    thread_local bool kernelMode = false;
    return kernelMode;
}

uint32_t RecordField(const void* record, uint32_t index) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + index * sizeof value, sizeof value);
    return value;
}

bool BoardControl(const void* input, uint32_t inputSize) {
    if (input == nullptr || inputSize < kBoardRecordFieldsSize) {
        return false;
    }
    const uint32_t request = RecordField(input, 0);
    const uint32_t gpio = RecordField(input, 1);
    const uint32_t level = RecordField(input, 2);
    // The only GPIO wired on the host is the flash's write-protect line.
    if (request != kBoardRequestSetGpio || gpio != kFlashWriteProtectGpio) {
        return false;
    }
    sim::SimulatedNand* chip = sim::InstalledSimulatedNand();
    if (chip == nullptr) {
        return false;
    }
    chip->SetWriteProtectLevel(level);
    return true;
}

} // namespace

bool KernelIoControl(uint32_t code, void* input, uint32_t inputSize, void* /*output*/,
                     uint32_t /*outputSize*/, uint32_t* /*bytesReturned*/) {
    switch (code) {
    case kIoctlHalReboot:
        // Ends the run, unless a test has put its own handler in place.
        host::RequestReboot();
        return true;
    case kIoctlBoardControl:
        return BoardControl(input, inputSize);
    default:
        return false;
    }
}

bool SetKMode(bool kernelMode) {
    return std::exchange(ThreadKernelMode(), kernelMode);
}

bool host::IsKernelMode() {
    return ThreadKernelMode();
}

NandPort* MapIoSpace(uint64_t physicalAddress, uint32_t size, bool /*cached*/) {
    if (physicalAddress != kNandWindowAddress || size != kNandWindowSize) {
        return nullptr;
    }
    return sim::InstalledSimulatedNand();
}

} // namespace platform
