#include "platform/sim/SimulatedStores.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform::sim {

namespace {

constexpr size_t kMaxDeviceNameUnits = 245;

constexpr std::array<StoreKind, 2> kStores = {{
    {u"DSK1:", "DSK1", u"\\SD Card"},
    {u"DSK2:", "DSK2", u"\\NAND Flash"},
}};

char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

const StoreKind* FindStore(const char16_t* deviceName) {
    if (deviceName == nullptr) {
        return nullptr;
    }
    std::u16string_view name(deviceName);
    name = name.substr(0, std::min(name.size(), kMaxDeviceNameUnits));
    for (const StoreKind& kind : kStores) {
        if (std::ranges::equal(name, kind.deviceName, {}, LowerAscii, LowerAscii)) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace platform::sim
