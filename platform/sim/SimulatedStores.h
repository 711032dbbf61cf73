// The simulated device's two stores, as both back ends' storage managers see
// them: "DSK1:" (the SD card) and "DSK2:" (the internal store), each a folder
// of the device unless device.conf maps it elsewhere.
#pragma once

#include <span>
#include <string_view>

namespace platform::sim {

struct StoreKind {
    std::u16string_view deviceName; // as the system names it
    const char* configKey;          // store.<key> in device.conf
    const char16_t* folder;         // the store's folder below the device root
};

// The store `deviceName` names, ASCII case ignored, read as the storage
// manager reads it (at most 245 units); null when it names none.
const StoreKind* FindStore(const char16_t* deviceName);
// Both stores, the SD card first.
std::span<const StoreKind> AllStores();

} // namespace platform::sim
