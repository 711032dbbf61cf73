#include "platform/sim/SimulatedStores.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/Text.h"

namespace platform::sim {

namespace {

constexpr size_t kMaxDeviceNameUnits = 245;

constexpr std::array<StoreKind, 2> kStores = {{
    {u"DSK1:", "DSK1", u"\\SD Card"},
    {u"DSK2:", "DSK2", u"\\NAND Flash"},
}};

} // namespace

const StoreKind* FindStore(const char16_t* deviceName) {
    if (deviceName == nullptr) {
        return nullptr;
    }
    std::u16string_view name(deviceName);
    // The cut view still points into the caller's string, and nothing is copied.
    name = name.substr(0, std::min(name.size(), kMaxDeviceNameUnits));
    for (const StoreKind& kind : kStores) {
        if (EqualsIgnoringAsciiCase(name, kind.deviceName)) {
            return &kind;
        }
    }
    return nullptr;
}

std::span<const StoreKind> AllStores() {
    return kStores;
}

} // namespace platform::sim
