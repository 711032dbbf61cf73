// The kernel services of platform/Kernel.h on Windows. The device's
// KernelIoControl, SetKMode and MmMapIoSpace have no desktop counterpart: the
// reboot request ends the run, the board's GPIO request drives the simulated
// chip's write-protect line, and mapping the NAND window gives the simulated
// chip (platform/sim) over the image file.
#include <utility>

#include "platform/Kernel.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedBoard.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

namespace {

thread_local bool t_kernelMode = false;

} // namespace

bool KernelIoControl(uint32_t code, void* input, uint32_t inputSize, void* /*output*/,
                     uint32_t /*outputSize*/, uint32_t* /*bytesReturned*/) {
    switch (code) {
    case kIoctlHalReboot:
        sim::RequestReboot();
        return true;
    case kIoctlBoardControl:
        return sim::BoardControl(input, inputSize);
    default:
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
}

bool SetKMode(bool kernelMode) {
    return std::exchange(t_kernelMode, kernelMode);
}

NandPort* MapIoSpace(uint64_t physicalAddress, uint32_t size, bool /*cached*/) {
    if (physicalAddress != kNandWindowAddress || size != kNandWindowSize) {
        return nullptr;
    }
    return sim::InstalledSimulatedNand();
}

} // namespace platform
