// Every entry of an open folder but "." and "..", read with the system's own
// call into a buffer on the stack: no allocation per entry, as a
// std::filesystem or readdir listing makes. False when the listing failed.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string_view>

namespace platform::host {

template <typename Visit> bool ForEachFolderEntry(int folder, Visit visit) {
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t filled = ::getdents64(folder, buffer, sizeof buffer);
        if (filled <= 0) {
            return filled == 0;
        }
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") {
                visit(*entry, name);
            }
        }
    }
}

} // namespace platform::host
