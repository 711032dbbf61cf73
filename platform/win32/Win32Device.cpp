// The simulated device's folder as Windows sees it: device paths map below
// DEVICE\fs (platform/sim; a component's entry is found here), and session-wide
// names are made per device.
#include <algorithm>
#include <string>
#include <system_error>

#include "platform/Text.h"
#include "platform/sim/DevicePaths.h"
#include "platform/win32/Win32Internal.h"
#include "platform/win32/Win32Run.h"

namespace platform::sim {

// The exact spelling by its status. Windows looks a name up ignoring letter
// case itself, so an entry that the status does not find is there in no
// spelling: a pass over the folder would find nothing, and would cost one pass
// for every new file a folder takes (an installation quadratic in its entries).
// Only a status that fails for another reason is looked for in the listing.
std::optional<HostEntry> FindHostEntry(const std::filesystem::path::string_type& folderName,
                                       std::u16string_view name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder(folderName);
    const fs::path exactName(name);
    const fs::file_status exact = fs::symlink_status(folder / exactName, ec);
    if (exact.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    if (!ec) {
        return HostEntry{exactName.native(), fs::is_symlink(exact)};
    }
    std::optional<HostEntry> best;
    std::u16string bestName;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::u16string candidate = it->path().filename().u16string();
        if (EqualsIgnoringAsciiCase(candidate, name) && (!best || candidate < bestName)) {
            std::error_code statusError;
            best = HostEntry{it->path().filename().native(), it->is_symlink(statusError)};
            bestName = std::move(candidate);
        }
    }
    return best;
}

} // namespace platform::sim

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
