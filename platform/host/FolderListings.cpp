#include "platform/host/FolderListings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"
#include "platform/host/FileDescriptor.h"
#include "platform/host/FolderEntries.h"

namespace platform::host {

namespace {

// What changes a folder's listing or who may list it: entries made, removed or
// renamed, and the folder's own permissions, removal or move.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Folders kept at most; past that, further folders are looked at every time.
constexpr size_t kMostFolders = 256;

std::string_view ParentOf(std::string_view folder) {
    const size_t slash = folder.rfind('/');
    return slash == std::string_view::npos || slash == 0 ? std::string_view{}
                                                         : folder.substr(0, slash);
}

std::string_view LeafOf(std::string_view folder) {
    const size_t slash = folder.rfind('/');
    return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

bool IsBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

// What a reported new entry is now; one that is gone again meanwhile counts as
// a file, as its removal is among the next reports.
EntryKind KindOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return EntryKind::Other;
    }
    return S_ISLNK(st.st_mode)   ? EntryKind::Link
           : S_ISDIR(st.st_mode) ? EntryKind::Folder
                                 : EntryKind::Other;
}

} // namespace

FolderListings& FolderListings::Process() {
    static FolderListings listings;
    return listings;
}

FolderListings::FolderListings() : notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // A child made by fork shares the parent's inotify descriptor, and a report
    // one of them read would be lost to the other: the child starts afresh.
    if (notify_ >= 0 && ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) != 0) {
        Close();
    }
}

FolderListings::~FolderListings() {
    Close();
}

void FolderListings::Close() {
    if (notify_ >= 0) {
        ::close(notify_);
    }
    notify_ = -1;
    folders_.clear();
    watched_.clear();
    root_.clear();
    deviceWatch_ = -1;
    rootTrusted_ = false;
}

void FolderListings::BeforeFork() {
    Process().mutex_.lock();
}

void FolderListings::AfterForkInParent() {
    Process().mutex_.unlock();
}

void FolderListings::AfterForkInChild() {
    FolderListings& listings = Process();
    listings.Close();
    listings.notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    listings.mutex_.unlock();
}

bool FolderListings::Find(std::string_view folder, std::string_view wanted,
                          std::optional<sim::HostEntry>& entry) {
    std::lock_guard lock(mutex_);
    if (notify_ < 0) {
        return false;
    }
    // A mapping asks for DEVICE/fs first: the reports read then stand for the
    // whole mapping, as its later lookups follow in the same call.
    if (root_.empty() || !IsBelow(folder, root_)) {
        Drain();
    }
    auto it = folders_.find(folder);
    if (it == folders_.end() || !it->second.listed) {
        if (!MayList(folder) || !List(folder)) {
            return false;
        }
        it = folders_.find(folder);
    }
    const std::optional<FolderIndex::Found> found = it->second.entries.Find(wanted);
    entry.reset();
    if (found) {
        entry = sim::HostEntry{std::string(found->name), found->kind == EntryKind::Link};
    }
    return true;
}

FolderListings::Known FolderListings::Lookup(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (notify_ < 0) {
        return Known::Unknown;
    }
    Drain();
    const auto folder = folders_.find(ParentOf(path));
    if (folder == folders_.end() || !folder->second.listed) {
        return Known::Unknown;
    }
    return folder->second.entries.Exact(LeafOf(path)) ? Known::Present : Known::Absent;
}

void FolderListings::Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t filled = ::read(notify_, buffer, sizeof buffer);
        if (filled <= 0) {
            return; // nothing more to read (EAGAIN)
        }
        for (ssize_t at = 0; at < filled;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                DropAll();
                continue;
            }
            if (event->wd == deviceWatch_) {
                // DEVICE itself changed, or its "fs": nothing kept can be trusted.
                if (name.empty() || name == "fs") {
                    DropAll();
                    rootTrusted_ = false;
                }
                if ((event->mask & IN_IGNORED) != 0) {
                    deviceWatch_ = -1;
                }
                continue;
            }
            const auto watched = watched_.find(event->wd);
            if (watched == watched_.end()) {
                continue;
            }
            if (!name.empty()) {
                // A change of an entry's own attributes is reported to its own
                // watch as well; only the folder's listing matters here.
                if ((event->mask & IN_ATTRIB) == 0) {
                    Apply(watched->second, event->mask, name);
                }
                continue;
            }
            if ((event->mask & IN_MOVE_SELF) != 0) {
                // Its path, and those below it, now name something else; its
                // watch goes too, so that the folder can be kept at its new path.
                Forget(std::string(watched->second));
                continue;
            }
            // Its permissions changed, or it is gone.
            DropBelow(watched->second);
            if ((event->mask & IN_IGNORED) != 0) {
                const auto folder = folders_.find(watched->second);
                if (folder != folders_.end()) {
                    folders_.erase(folder);
                }
                watched_.erase(watched);
            }
        }
    }
}

// Entry `name` of watched folder `folder` was made, removed or renamed.
void FolderListings::Apply(const std::string& folder, uint32_t mask, std::string_view name) {
    std::string path = folder;
    path.push_back('/');
    path += name;
    // What was kept at that path belongs to an entry that is gone (never the
    // folder itself, which is above it).
    Forget(path);
    const auto it = folders_.find(folder);
    if (it == folders_.end() || !it->second.listed) {
        return;
    }
    if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        it->second.entries.Remove(name);
        return;
    }
    if ((mask & (IN_CREATE | IN_MOVED_TO)) == 0) {
        return;
    }
    it->second.entries.Put(name, (mask & IN_ISDIR) != 0 ? EntryKind::Folder : KindOf(path));
}

void FolderListings::DropBelow(std::string_view folder) {
    for (auto it = folders_.lower_bound(folder);
         it != folders_.end() && (it->first == folder || IsBelow(it->first, folder)); ++it) {
        it->second.listed = false;
        it->second.entries.Clear();
    }
}

void FolderListings::Forget(std::string_view folder) {
    for (auto it = folders_.lower_bound(folder);
         it != folders_.end() && (it->first == folder || IsBelow(it->first, folder));) {
        if (it->second.watch >= 0) {
            watched_.erase(it->second.watch);
            ::inotify_rm_watch(notify_, it->second.watch);
        }
        it = folders_.erase(it);
    }
}

void FolderListings::DropAll() {
    for (auto& [path, folder] : folders_) {
        folder.listed = false;
        folder.entries.Clear();
    }
}

// A folder's listing may be kept when its parent's is and names it as a
// folder, or when it is DEVICE/fs.
bool FolderListings::MayList(std::string_view folder) {
    const auto parent = folders_.find(ParentOf(folder));
    if (parent != folders_.end() && parent->second.listed) {
        return parent->second.entries.Exact(LeafOf(folder)) == EntryKind::Folder;
    }
    const std::filesystem::path fsRoot = sim::DeviceFsRoot();
    if (fsRoot.native() != folder || ParentOf(folder).empty()) {
        return false;
    }
    if (root_ != folder) {
        // Another device: what was kept for the last one goes.
        for (const auto& [watch, path] : watched_) {
            ::inotify_rm_watch(notify_, watch);
        }
        if (deviceWatch_ >= 0) {
            ::inotify_rm_watch(notify_, deviceWatch_);
        }
        folders_.clear();
        watched_.clear();
        deviceWatch_ = -1;
        rootTrusted_ = false;
        root_ = folder;
    }
    if (!rootTrusted_) {
        const std::string device(ParentOf(folder));
        deviceWatch_ = ::inotify_add_watch(notify_, device.c_str(),
                                           kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        rootTrusted_ = deviceWatch_ >= 0;
    }
    return rootTrusted_;
}

bool FolderListings::List(std::string_view folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        if (folders_.size() >= kMostFolders) {
            return false;
        }
        it = folders_.emplace(std::string(folder), Folder{}).first;
    }
    Folder& kept = it->second;
    // Watched before it is read: a change while it is read shows at the next look.
    const int watch = ::inotify_add_watch(notify_, it->first.c_str(),
                                          kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch < 0) {
        return false;
    }
    if (watch != kept.watch) {
        const auto other = watched_.find(watch);
        if (other != watched_.end() && other->second != it->first) {
            return false; // the same folder by another path (a mount): not kept
        }
        if (kept.watch >= 0) {
            watched_.erase(kept.watch);
            ::inotify_rm_watch(notify_, kept.watch);
        }
        kept.watch = watch;
        watched_[watch] = it->first;
    }

    const FileDescriptor fd(::open(it->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0) {
        return false;
    }
    kept.entries.Clear();
    const bool listed =
        ForEachFolderEntry(fd.Get(), [&](const dirent64& entry, std::string_view name) {
            unsigned char type = entry.d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd.Get(), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
            }
            kept.entries.Put(name, type == DT_DIR   ? EntryKind::Folder
                                   : type == DT_LNK ? EntryKind::Link
                                                    : EntryKind::Other);
        });
    if (!listed) {
        kept.entries.Clear();
        return false;
    }
    kept.listed = true;
    return true;
}

} // namespace platform::host
