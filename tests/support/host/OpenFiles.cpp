#include "tests/support/OpenFiles.h"

#include <fcntl.h>

#include <fstream>
#include <string>

namespace qxtest {

// Linux lists a process's open files in /proc/self/fd, each one's flags in
// /proc/self/fdinfo.
bool HeldOpenForWriting(const std::filesystem::path& file) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (!std::filesystem::equivalent(std::filesystem::read_symlink(fd.path(), ec), file, ec)) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags) {
            if (key == "flags:" && (std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) {
                return true;
            }
        }
    }
    return false;
}

} // namespace qxtest
