// Device paths on the host: "\NAND Flash\QX40\x.dat" lives at
// DEVICE/fs/NAND Flash/QX40/x.dat. The device's file system ignores letter case,
// so each component is matched against the entries that exist (the back end
// finds the entry, FindHostEntry); nothing that is mapped may lead out of DEVICE/fs.
#include "platform/sim/DevicePaths.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/Text.h"

namespace platform::sim {

namespace fs = std::filesystem;

namespace {

struct DeviceRootState {
    std::mutex mutex;
    fs::path root;
    fs::path fsRoot; // root/fs, empty without a root
};

using Native = fs::path::string_type;

DeviceRootState& RootState() {
    static DeviceRootState state;
    return state;
}

// Calls `visit` with each component of a device path (split at '\' and '/',
// empty and "." components dropped) until it returns false. False when a
// component is ".." or holds a character no host name can (components before
// it may have been visited: a visit only looks). One pass over the units.
template <typename Visit> bool ForEachComponent(std::u16string_view devicePath, Visit visit) {
    const char16_t* at = devicePath.data();
    const char16_t* const end = at + devicePath.size();
    while (at < end) {
        const char16_t* const start = at;
        bool surrogates = false;
        for (; at < end && *at != u'\\' && *at != u'/'; ++at) {
            if (*at == 0) {
                return false;
            }
            surrogates = surrogates || (*at & 0xF800) == 0xD800;
        }
        const std::u16string_view part(start, static_cast<size_t>(at - start));
        ++at; // past the separator
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            return false;
        }
        // An unpaired surrogate becomes U+FFFD, as in every other conversion
        // (a part without surrogates comes through that unchanged).
        const bool more =
            surrogates ? visit(std::u16string_view(Utf8ToUtf16(Utf16ToUtf8(part)))) : visit(part);
        if (!more) {
            return true;
        }
    }
    return true;
}

// A component as a host name: UTF-8 on the host, wide on Windows (a narrow name
// would be the ANSI code page there), as std::filesystem converts it.
template <typename Name = Native> Name HostName(std::u16string_view component) {
    if constexpr (std::is_same_v<typename Name::value_type, char>) {
        return Utf16ToUtf8(component);
    } else {
        return fs::path(component).native();
    }
}

bool IsWithin(const fs::path& path, const fs::path& root) {
    auto [rootEnd, pathPos] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

} // namespace

void SetDeviceRoot(const fs::path& device) {
    DeviceRootState& state = RootState();
    std::lock_guard lock(state.mutex);
    std::error_code ec;
    const fs::path absolute = device.empty() ? device : fs::absolute(device, ec);
    state.root = ec ? device : absolute.lexically_normal();
    state.fsRoot = state.root.empty() ? state.root : state.root / "fs";
}

const fs::path& DeviceRoot() {
    DeviceRootState& state = RootState();
    std::lock_guard lock(state.mutex);
    return state.root;
}

fs::path DeviceFsRoot() {
    DeviceRootState& state = RootState();
    std::lock_guard lock(state.mutex);
    return state.fsRoot;
}

std::optional<Native> MapDevicePathString(std::u16string_view devicePath) {
    Native mapped;
    {
        DeviceRootState& state = RootState();
        std::lock_guard lock(state.mutex);
        mapped = state.fsRoot.native();
    }
    if (mapped.empty() || devicePath.empty()) {
        return std::nullopt;
    }
    // The path is built as the host's string and made a path once at the end.
    const size_t rootLength = mapped.size();
    mapped.reserve(rootLength + devicePath.size() + 16);
    std::error_code ec;
    // Whether `mapped` may exist; a missing DEVICE/fs shows at its first lookup.
    bool existing = true;
    bool refused = false;
    const bool valid = ForEachComponent(devicePath, [&](std::u16string_view component) {
        // A component that is a root of its own ("C:" on Windows) would replace
        // the path built so far: it cannot be below DEVICE/fs. Without
        // separators, only a drive's colon can make one.
        if (component.find(u':') != std::u16string_view::npos) {
            const fs::path part(component);
            if (part.has_root_name() || part.has_root_directory()) {
                refused = true;
                return false;
            }
        }
        std::optional<HostEntry> entry = existing ? FindHostEntry(mapped, component) : std::nullopt;
        mapped.push_back(fs::path::preferred_separator);
        if (!entry) {
            // A missing entry is created with the spelling given, and nothing
            // below it can exist yet.
            existing = false;
            mapped += HostName(component);
            return true;
        }
        mapped += entry->name;
        if (entry->symlink) {
            // A link is followed only when it ends at an existing entry inside
            // the device; a dangling one could create a file anywhere.
            const fs::path realRoot =
                fs::weakly_canonical(fs::path(mapped.substr(0, rootLength)), ec);
            if (ec) {
                refused = true;
                return false;
            }
            const fs::path target = fs::canonical(fs::path(mapped), ec);
            if (ec || !IsWithin(target, realRoot)) {
                refused = true;
                return false;
            }
        }
        return true;
    });
    if (!valid || refused) {
        return std::nullopt;
    }
    return mapped;
}

std::optional<fs::path> MapDevicePath(std::u16string_view devicePath) {
    std::optional<Native> mapped = MapDevicePathString(devicePath);
    if (!mapped) {
        return std::nullopt;
    }
    return fs::path(std::move(*mapped));
}

} // namespace platform::sim
