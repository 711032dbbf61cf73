/*
 * Reads a file's attributes and times with one Win32 call and converts the times to Unix seconds;
 * posixMode stays empty.
 */
#include "tests/support/HostFileInfo.h"

#include <windows.h>

namespace qxtest {

namespace {

// FILETIME counts 100 ns from 1601; Unix time seconds from 1970.
int64_t UnixSeconds(const FILETIME& time) {
    const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    // 10,000,000 ticks make a second, so 116444736000000000 ticks give 0, the start of 1970. The
    // cast comes before the subtraction so that earlier times turn negative and do not wrap.
    return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

} // namespace

std::optional<HostFileInfo> ReadHostFileInfo(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data) == FALSE) {
        return std::nullopt;
    }
    HostFileInfo info;
    info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.modifiedUnixSeconds = UnixSeconds(data.ftLastWriteTime);
    info.accessedUnixSeconds = UnixSeconds(data.ftLastAccessTime);
    return info;
}

} // namespace qxtest
