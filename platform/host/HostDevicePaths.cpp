// Finding a device path's component in a host folder (platform/sim/DevicePaths):
// from the folder's kept listing (platform/host/FolderListings), else one lstat
// for the exact spelling, else one pass over the folder's entries through
// getdents64 into a buffer on the stack. Names stay UTF-8 bytes: two
// names that match ignoring ASCII case differ only in ASCII letters, so their
// byte order is their UTF-16 order, and a host name that is no UTF-8 matches
// nothing but itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "platform/host/FileDescriptor.h"
#include "platform/host/FolderEntries.h"
#include "platform/host/FolderListings.h"
#include "platform/sim/DevicePaths.h"

namespace platform::sim {

namespace {

bool IsLink(int folder, const dirent64& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_LNK;
    }
    struct stat st {};
    return ::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

std::optional<HostEntry> FindHostEntry(const std::string& folder, std::u16string_view name) {
    const std::string wanted = Utf16ToUtf8(name);
    std::optional<HostEntry> kept;
    if (host::FolderListings::Process().Find(folder, wanted, kept)) {
        return kept;
    }
    std::string exact = folder;
    exact.push_back('/');
    exact += wanted;
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) {
        return HostEntry{wanted, S_ISLNK(st.st_mode)};
    }

    const host::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    std::optional<HostEntry> best;
    std::string bestName;
    host::ForEachFolderEntry(fd.Get(), [&](const dirent64& entry, std::string_view candidate) {
        if (EqualsIgnoringAsciiCase(candidate, wanted) && (!best || candidate < bestName)) {
            bestName = candidate;
            best = HostEntry{bestName, IsLink(fd.Get(), entry)};
        }
    });
    return best;
}

} // namespace platform::sim
