// The storage manager on the host. Two stores exist: "DSK1:" (the SD card) and
// "DSK2:" (the internal store). By default each is a folder of the device
// (DEVICE/fs/SD Card, DEVICE/fs/NAND Flash) whose presence is its partition; a
// store mapped to a host block device in device.conf is present while that
// device exists and has a partition while the kernel lists one for it.
#include "platform/Storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/host/HostErrors.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"
#include "platform/sim/SimulatedStores.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

using sim::StoreKind;

// An open store: which one, and where it lives on the host.
class StoreHandle final : public KernelObject {
public:
    StoreHandle(const StoreKind& kind, std::string blockDevice)
        : kind_(kind), blockDevice_(std::move(blockDevice)) {}
    const StoreKind& Kind() const { return kind_; }
    const std::string& BlockDevice() const { return blockDevice_; } // empty: a folder store

private:
    const StoreKind& kind_;
    std::string blockDevice_;
};

// A partition search started on a store; it holds nothing on the host.
class PartitionSearch final : public KernelObject {};

std::string MappedBlockDevice(const StoreKind& kind) {
    const auto& stores = sim::CurrentDeviceConfig().stores;
    const auto it = stores.find(kind.configKey);
    return it == stores.end() ? std::string() : it->second;
}

bool PathExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A block device has a partition when the kernel lists one below it in sysfs,
// or when its first partition's node exists ("mmcblk0p1", "sdb1").
bool BlockDeviceHasPartition(const std::string& device) {
    std::error_code ec;
    fs::path node = fs::canonical(device, ec);
    if (ec) {
        node = device;
    }
    const std::string name = node.filename().string();
    const fs::path sysDevice = fs::path("/sys/class/block") / name;
    for (fs::directory_iterator it(sysDevice, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string child = it->path().filename().string();
        if (child.rfind(name, 0) == 0 && PathExists(it->path() / "partition")) {
            return true;
        }
    }
    return PathExists(device + "p1") || PathExists(device + "1");
}

bool FolderStoreReady(const StoreKind& kind) {
    const std::optional<fs::path> folder = sim::MapDevicePath(kind.folder);
    std::error_code ec;
    return folder && fs::is_directory(*folder, ec);
}

} // namespace

Handle OpenStore(const char16_t* deviceName) {
    if (deviceName == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    const StoreKind* const kind = sim::FindStore(deviceName);
    if (kind == nullptr) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    std::string blockDevice = MappedBlockDevice(*kind);
    if (!blockDevice.empty() && !PathExists(blockDevice)) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    SetLastError(kErrorSuccess);
    return std::make_unique<StoreHandle>(*kind, std::move(blockDevice)).release();
}

Handle FindFirstPartition(Handle store, PartitionInfo* info) {
    const auto* const storeHandle =
        IsOpenHandle(store) ? dynamic_cast<const StoreHandle*>(store) : nullptr;
    if (storeHandle == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return kInvalidHandle;
    }
    if (info == nullptr || info->size != kPartitionInfoSize) {
        SetLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    const bool ready = storeHandle->BlockDevice().empty()
                           ? FolderStoreReady(storeHandle->Kind())
                           : BlockDeviceHasPartition(storeHandle->BlockDevice());
    if (!ready) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    // The callers read nothing of the description but its size.
    std::fill(std::begin(info->rest), std::end(info->rest), uint8_t{0});
    SetLastError(kErrorSuccess);
    return std::make_unique<PartitionSearch>().release();
}

bool FindClose(Handle search) {
    auto* const partitionSearch =
        IsOpenHandle(search) ? dynamic_cast<PartitionSearch*>(search) : nullptr;
    if (partitionSearch == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    delete partitionSearch;
    return true;
}

} // namespace platform
