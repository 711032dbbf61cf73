// The program's resources on the host: a process-wide table filled at start-up
// (the embedded skin archive) or by tests. The bytes are copied, and a replaced
// resource's bytes are kept, so that data handed out stays valid for the life of
// the process, as a module's resources do.
#include "platform/host/HostResources.h"
#include "platform/Resources.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct ResourceTable {
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<uint8_t>>> entries;
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> replaced;
};

ResourceTable& Table() {
    static ResourceTable table;
    return table;
}

// The one module of the process; its address is the module handle.
int& ModuleToken() {
    static int token = 0;
    return token;
}

} // namespace

ModuleHandle GetModuleHandle() {
    return &ModuleToken();
}

ResourceData FindResourceData(ModuleHandle module, uint32_t id, uint32_t type) {
    // A null module means the running program, as on the device.
    if (module != nullptr && module != GetModuleHandle()) {
        return {};
    }
    ResourceTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.entries.find({id, type});
    if (it == table.entries.end()) {
        return {};
    }
    return {it->second->data(), static_cast<uint32_t>(it->second->size())};
}

void host::RegisterResource(uint32_t id, uint32_t type, const uint8_t* data, uint32_t size) {
    if (data == nullptr && size != 0) {
        return;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    ResourceTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto& slot = table.entries[{id, type}];
    if (slot) {
        table.replaced.push_back(std::move(slot));
    }
    slot = std::move(bytes);
}

} // namespace platform
