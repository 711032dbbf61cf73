// The storage manager on Windows. The device's stores are reached through its
// storage manager ("\StoreMgr\DSK1:"), which desktop Windows does not have: the
// simulated device's stores are its folders, DSK1: the SD card
// (DEVICE\fs\SD Card) and DSK2: the internal store (DEVICE\fs\NAND Flash), each
// present, with one partition, while its folder exists.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/Storage.h"
#include "platform/sim/SimulatedStores.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

namespace {

using sim::StoreKind;

class StoreHandle final : public KernelObject {
public:
    explicit StoreHandle(const StoreKind& kind) : kind_(kind) {}
    const StoreKind& Kind() const { return kind_; }

private:
    const StoreKind& kind_;
};

class PartitionSearch final : public KernelObject {};

bool FolderExists(const char16_t* devicePath) {
    const std::optional<std::wstring> folder = win32::MapDevicePathForWindows(devicePath);
    if (!folder) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(folder->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

Handle OpenStore(const char16_t* deviceName) {
    if (deviceName == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidHandle;
    }
    if (const StoreKind* kind = sim::FindStore(deviceName)) {
        ::SetLastError(ERROR_SUCCESS);
        return std::make_unique<StoreHandle>(*kind).release();
    }
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidHandle;
}

Handle FindFirstPartition(Handle store, PartitionInfo* info) {
    auto* handle = IsOpenHandle(store) ? dynamic_cast<StoreHandle*>(store) : nullptr;
    if (handle == nullptr || info == nullptr || info->size != kPartitionInfoSize) {
        ::SetLastError(handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return kInvalidHandle;
    }
    if (!FolderExists(handle->Kind().folder)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    // The callers read nothing of the description but its size.
    std::fill(std::begin(info->rest), std::end(info->rest), uint8_t{0});
    ::SetLastError(ERROR_SUCCESS);
    return std::make_unique<PartitionSearch>().release();
}

bool FindClose(Handle search) {
    if (!IsOpenHandle(search) || dynamic_cast<PartitionSearch*>(search) == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return CloseHandle(search);
}

} // namespace platform
