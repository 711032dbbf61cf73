// The listings of the device's folders, kept between lookups of device paths so
// that a name that is not spelled as on the host (the upgrader asks for
// "\NAND FLASH\NK.NB0" where the folder is "NAND Flash") does not cost a pass
// over the folder every time.
//
// A kept listing is never stale: every kept folder is watched with inotify,
// which reports a change to a folder (made by this process or any other) before
// the call that made it returns, and the reports are read before every lookup.
// An entry made, removed or renamed changes that one entry of the listing (and
// forgets what was kept below it), so that filling a folder with many files
// costs the same for each of them, never a new pass over the folder; a change
// of the folder itself (its permissions, its removal or move) drops its
// listing and those of the folders below it. Only folders reached from
// DEVICE/fs through folders whose listings are kept (no links) have their
// listings kept, so that renaming or replacing a folder on the way shows as a
// change of a watched one; DEVICE itself is watched for "fs" being replaced.
// Without inotify (or past its limits) nothing is kept and every lookup goes
// to the folder. A folder that cannot be searched is not kept
// (a status there would fail for want of permission, not for a missing entry).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host/FolderIndex.h"
#include "platform/sim/DevicePaths.h"

namespace platform::host {

class FolderListings {
public:
    // The listings of this process.
    static FolderListings& Process();

    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // The entry of host folder `folder` that `wanted` names (the exact spelling,
    // else the first in name order that matches ignoring ASCII case; nothing
    // when none does) from its kept listing, listing it first when it may be
    // kept. False when the folder's listing is not kept: the caller looks.
    // A device path's components are asked for in order from DEVICE/fs down
    // (the reports of changes are read at DEVICE/fs).
    bool Find(std::string_view folder, std::string_view wanted,
              std::optional<sim::HostEntry>& entry);

    // Whether host path `path` names an entry by its exact spelling, as far as
    // its folder's kept listing tells; never lists a folder.
    enum class Known { Unknown, Present, Absent };
    Known Lookup(std::string_view path);

private:
    FolderListings();

    struct Folder {
        int watch = -1;
        bool listed = false;
        FolderIndex entries;
    };

    void Drain();
    void Apply(const std::string& folder, uint32_t mask, std::string_view name);
    void DropBelow(std::string_view folder); // the folder's listing and those below it
    void Forget(std::string_view folder);    // the folder and those below it, watches and all
    void DropAll();
    bool MayList(std::string_view folder);
    bool List(std::string_view folder);
    void Close();
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    std::mutex mutex_;
    int notify_ = -1;
    std::string root_;     // DEVICE/fs, the folder every kept listing hangs from
    int deviceWatch_ = -1; // DEVICE, watched for "fs" being replaced
    bool rootTrusted_ = false;
    std::map<std::string, Folder, std::less<>> folders_;
    std::unordered_map<int, std::string> watched_; // watch -> folder
};

} // namespace platform::host
