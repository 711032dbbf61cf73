// The simulated device's folder as Windows sees it: device paths map below
// DEVICE\fs (platform/sim), and session-wide names are made per device.
#include <string>

#include "platform/sim/DevicePaths.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/Win32Run.h"

namespace platform::win32 {

std::optional<std::wstring> MapDevicePathForWindows(const char16_t* devicePath) {
    const std::optional<std::filesystem::path> mapped =
        sim::MapDevicePath(std::u16string_view(devicePath));
    if (!mapped) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return mapped->wstring();
}

std::wstring DeviceQualifiedName(const wchar_t* name) {
    std::wstring qualified(name);
    std::wstring device = sim::DeviceRoot().wstring();
    if (device.empty()) {
        return qualified;
    }
    // A backslash would name a kernel namespace: the folder is written with '/'.
    for (wchar_t& c : device) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    return qualified + L" @" + device;
}

} // namespace platform::win32
