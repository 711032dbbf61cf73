// The storage manager: stores by device name ("DSK1:") and their partitions.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

// The storage manager's partition description. Only `size` is set by callers.
struct PartitionInfo {
    uint32_t size = 0; // must be kPartitionInfoSize
    uint8_t rest[292] = {};
};
constexpr uint32_t kPartitionInfoSize = 296;
static_assert(sizeof(PartitionInfo) == kPartitionInfoSize);

// Opens a store by device name ("\StoreMgr\" + at most 245 characters of the
// name). Returns kInvalidHandle when no such store exists. Close with CloseHandle.
Handle OpenStore(const char16_t* deviceName);

// Starts a search for the store's first partition; kInvalidHandle when it has none.
Handle FindFirstPartition(Handle store, PartitionInfo* info);

// Ends a search (partition or file search).
bool FindClose(Handle search);

} // namespace platform
