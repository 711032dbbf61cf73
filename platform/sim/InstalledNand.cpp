/*
 * Keeps the process's one simulated chip behind a mutex and hands its ownership in and out.
 */
#include "platform/sim/InstalledNand.h"

#include <mutex>
#include <utility>

namespace platform::sim {

namespace {

struct InstalledChip {
    std::mutex mutex;
    std::unique_ptr<SimulatedNand> chip;
};

InstalledChip& Installed() {
    static InstalledChip installed;
    return installed;
}

} // namespace

void InstallSimulatedNand(std::unique_ptr<SimulatedNand> chip) {
    auto& installed = Installed();
    // Declared outside the locked block, so the old chip is destroyed only after the mutex is
    // released.
    std::unique_ptr<SimulatedNand> previous;
    {
        std::lock_guard lock(installed.mutex);
        previous = std::exchange(installed.chip, std::move(chip));
    }
}

// The caller gets a borrowed pointer, null without a chip; it dangles once the chip is replaced,
// or removed and destroyed.
SimulatedNand* InstalledSimulatedNand() {
    auto& installed = Installed();
    std::lock_guard lock(installed.mutex);
    return installed.chip.get();
}

std::unique_ptr<SimulatedNand> RemoveSimulatedNand() {
    auto& installed = Installed();
    std::lock_guard lock(installed.mutex);
    return std::move(installed.chip);
}

} // namespace platform::sim
