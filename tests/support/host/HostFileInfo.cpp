/*
 * Takes a file's mode and times from stat, and gives nothing when stat fails.
 */
#include "tests/support/HostFileInfo.h"

#include <sys/stat.h>

namespace qxtest {

std::optional<HostFileInfo> ReadHostFileInfo(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    HostFileInfo info;
    // Read-only means that neither owner, group nor others may write: 0444 is, 0464 is not.
    info.readOnly = (st.st_mode & 0222) == 0;
    info.modifiedUnixSeconds = st.st_mtim.tv_sec;
    info.accessedUnixSeconds = st.st_atim.tv_sec;
    info.posixMode = st.st_mode & 0777;
    return info;
}

} // namespace qxtest
