// The display of the process: it belongs to the thread that set it (the UI
// thread), which alone pumps its events; its surface is the screen's pixels.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"
#include "platform/host/gui/Display.h"

namespace platform::host {

namespace {

struct DisplaySlot {
    std::mutex mutex;
    std::unique_ptr<Display> display;
    uint32_t ownerThread = 0;
};

DisplaySlot& Slot() {
    static DisplaySlot slot;
    return slot;
}

} // namespace

void SetDisplay(std::unique_ptr<Display> display) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.display = std::move(display);
    slot.ownerThread = GetCurrentThreadId();
}

Display& CurrentDisplay() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.display) {
        slot.display = MakeHeadlessDisplay({});
        slot.ownerThread = 0;
    }
    return *slot.display;
}

bool IsDisplayThread() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.display && slot.ownerThread == GetCurrentThreadId();
}

} // namespace platform::host

namespace platform::sim {

bool ReadScreen(std::vector<uint32_t>& pixels) {
    pixels = host::CurrentDisplay().Surface().pixels;
    return true;
}

} // namespace platform::sim
