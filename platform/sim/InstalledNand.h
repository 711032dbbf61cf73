// The chip that MapIoSpace of the NAND window gives in this process, and that
// the board's GPIO request drives. A run installs the device's chip; tests
// install a fresh one per case.
#pragma once

#include <memory>

#include "platform/sim/SimulatedNand.h"

namespace platform::sim {

void InstallSimulatedNand(std::unique_ptr<SimulatedNand> chip);
SimulatedNand* InstalledSimulatedNand();
std::unique_ptr<SimulatedNand> RemoveSimulatedNand();

} // namespace platform::sim
