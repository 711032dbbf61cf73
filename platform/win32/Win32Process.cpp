// Starting a program of the device (the system shell) with CreateProcessW.
#include <optional>
#include <string>

#include "platform/Process.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

bool CreateProcess(const char16_t* path) {
    if (path == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::optional<std::wstring> host = win32::MapDevicePathForWindows(path);
    if (!host) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // No command line and no inherited handles, as on the device.
    if (::CreateProcessW(host->c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &process) == FALSE) {
        return false;
    }
    // The new process's handles are not kept.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
