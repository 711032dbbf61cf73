#include "platform/sim/DeviceFolderCheck.h"

#include <algorithm>
#include <system_error>

#include "platform/Text.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/SimulatedDevice.h"
#include "platform/sim/SimulatedStores.h"

namespace platform::sim {

namespace fs = std::filesystem;

namespace {

std::string Shown(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string StoreName(const StoreKind& store) {
    return Utf16ToUtf8(store.deviceName);
}

// The entries of `folder` whose names match `name` ignoring ASCII case.
std::vector<fs::path> Spellings(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (EqualsIgnoringAsciiCase(it->path().filename().string(), name)) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end()); // the message says them in one order
    return found;
}

// Where a link leads when that is outside DEVICE/fs (or nowhere); empty when
// the device follows it.
std::optional<std::string> LinkOut(const fs::path& entry, const fs::path& fsRoot) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(entry, ec))) {
        return std::nullopt;
    }
    const fs::path target = fs::read_symlink(entry, ec);
    if (!fs::exists(entry, ec)) {
        return "a link to " + Shown(target) + ", which does not exist";
    }
    if (!IsAtOrBelow(entry, fsRoot)) {
        return "a link out of the device (to " + Shown(target) + ")";
    }
    return std::nullopt;
}

// The store's folder: missing, a file, a link out, two spellings.
void CheckStoreFolder(const StoreKind& store, const fs::path& fsRoot, const DeviceConfig& config,
                      std::vector<std::string>& problems) {
    const std::string name = Utf16ToUtf8(std::u16string_view(store.folder).substr(1));
    const bool mapped = config.stores.contains(store.configKey);
    const std::vector<fs::path> spellings = Spellings(fsRoot, name);
    if (spellings.empty()) {
        if (!mapped) {
            problems.push_back(Shown(fsRoot / name) + " does not exist: the store " +
                               StoreName(store) + " is not ready until that folder is made");
        }
        return;
    }
    if (spellings.size() > 1) {
        const std::optional<fs::path> used = MapDevicePath(store.folder);
        std::string names;
        for (const fs::path& spelling : spellings) {
            names += (names.empty() ? "" : " and ") + Shown(spelling.filename());
        }
        problems.push_back(Shown(fsRoot) + " holds " + names +
                           ", which the device takes for one name (letter case is ignored): " +
                           "the upgrader uses " +
                           (used ? Shown(used->filename()) : std::string("neither")) +
                           "; keep one of them");
    }
    for (const fs::path& folder : spellings) {
        std::error_code ec;
        if (const std::optional<std::string> out = LinkOut(folder, fsRoot)) {
            problems.push_back(Shown(folder) + " is " + *out +
                               ": the device follows no such link, so the store " +
                               StoreName(store) + " is never ready");
        } else if (!fs::is_directory(folder, ec)) {
            problems.push_back(Shown(folder) + " is a file, not a folder: the store " +
                               StoreName(store) + " is never ready");
        }
    }
}

// The top of a store's folder: links the device does not follow.
void CheckStoreEntries(const StoreKind& store, const fs::path& fsRoot,
                       std::vector<std::string>& problems) {
    const std::optional<fs::path> folder = MapDevicePath(store.folder);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec)) {
        return;
    }
    for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (const std::optional<std::string> out = LinkOut(it->path(), fsRoot)) {
            // Named as the device folder was given, like the other lines.
            const fs::path shown = fsRoot / folder->filename() / it->path().filename();
            problems.push_back(Shown(shown) + " is " + *out +
                               ": the device does not follow it and finds no file there; "
                               "copy the file into the device folder");
        }
    }
}

} // namespace

std::vector<std::string> DeviceFolderProblems(const fs::path& device, const DeviceConfig& config) {
    std::vector<std::string> problems;
    const fs::path fsRoot = device / kDeviceFsFolder;
    std::error_code ec;
    if (fs::is_empty(fsRoot, ec) || ec) {
        problems.push_back("the device folder " + Shown(device) +
                           " is empty: it needs fs/SD Card (the SD card, with the package) and "
                           "fs/NAND Flash (the internal flash); the upgrader waits for them as "
                           "the device does");
        return problems;
    }
    for (const StoreKind& store : AllStores()) {
        CheckStoreFolder(store, fsRoot, config, problems);
    }
    for (const StoreKind& store : AllStores()) {
        CheckStoreEntries(store, fsRoot, problems);
    }
    return problems;
}

} // namespace platform::sim
