#include "tests/support/OpenFiles.h"

#include <windows.h>

namespace qxtest {

// An open that shares the file with readers only is refused while any handle
// or mapping of it may write.
bool HeldOpenForWriting(const std::filesystem::path& file) {
    HANDLE probe =
        ::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ::CloseHandle(probe);
    return false;
}

} // namespace qxtest
