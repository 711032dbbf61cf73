// A fresh simulated device folder for a test, a tool, a benchmark or a fuzz
// target: below the temporary folder (or a base folder of the caller's),
// DEVICE/fs with the stores asked for and DEVICE/run,
// installed as the process's device root, and removed with everything in it
// when the owner ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/sim/DevicePaths.h"

namespace tools {

class DeviceFolder {
public:
    enum class Stores { Both, InternalOnly, None };

    // `prefix` starts the folder's name ("qxdev"); the process id and a random
    // number follow it.
    explicit DeviceFolder(
        const std::string& prefix, Stores stores = Stores::Both,
        const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::random_device random;
        root_ = base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(root_ / "fs");
        std::filesystem::create_directories(root_ / "run");
        if (stores != Stores::None) {
            std::filesystem::create_directories(root_ / "fs" / "NAND Flash");
        }
        if (stores == Stores::Both) {
            std::filesystem::create_directories(root_ / "fs" / "SD Card");
        }
        platform::sim::SetDeviceRoot(root_);
    }
    ~DeviceFolder() { Remove(root_); }
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // Removes `root` and everything below it; read-only files are made
    // writable first (the upgrader honours and sets read-only attributes).
    static void Remove(const std::filesystem::path& root) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root, ec);
    }

private:
    std::filesystem::path root_;
};

} // namespace tools
