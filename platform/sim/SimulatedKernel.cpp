// The kernel services of platform/Kernel.h on a simulated device, the same for
// every back end: the board's GPIO request drives the simulated chip's
// write-protect line, the reboot request ends the run, and mapping the NAND
// window gives the installed simulated chip.
#include "platform/sim/SimulatedKernel.h"

#include <utility>

#include "platform/Kernel.h"
#include "platform/Types.h"
#include "platform/sim/DeviceRun.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/LastError.h"
#include "platform/sim/SimulatedBoard.h"
#include "platform/sim/SimulatedNand.h"

namespace platform {

namespace {

bool& ThreadKernelMode() {
    thread_local bool kernelMode = false;
    return kernelMode;
}

} // namespace

bool KernelIoControl(uint32_t code, void* input, uint32_t inputSize, void* /*output*/,
                     uint32_t /*outputSize*/, uint32_t* /*bytesReturned*/) {
    switch (code) {
    case kIoctlHalReboot:
        // Ends the run, unless a test has put its own handler in place.
        sim::RequestReboot();
        return true;
    case kIoctlBoardControl:
        return sim::BoardControl(input, inputSize);
    default:
        // As the device's kernel refuses a code it does not know.
        SetLastError(kErrorNotSupported);
        return false;
    }
}

bool SetKMode(bool kernelMode) {
    return std::exchange(ThreadKernelMode(), kernelMode);
}

bool sim::IsKernelMode() {
    return ThreadKernelMode();
}

NandPort* MapIoSpace(uint64_t physicalAddress, uint32_t size, bool /*cached*/) {
    if (physicalAddress != kNandWindowAddress || size != kNandWindowSize) {
        return nullptr;
    }
    return sim::InstalledSimulatedNand();
}

} // namespace platform
