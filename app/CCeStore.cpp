/*
 * Probes a store by opening it and looking for its first partition. Open starts by closing what an
 * earlier call left, and each failing step closes again, so one object can be used for repeated
 * tries.
 */
#include "app/CCeStore.h"

#include <new>

CCeStore::~CCeStore() {
    Close();
}

int32_t CCeStore::Open(const char16_t* deviceName) {
    Close();
    storeHandle = platform::OpenStore(deviceName);
    if (!platform::IsOpenHandle(storeHandle)) {
        Close();
        return 0;
    }
    partitionInfo.reset(new (std::nothrow) platform::PartitionInfo);
    if (!partitionInfo) {
        Close();
        return 0;
    }
    partitionInfo->size = platform::kPartitionInfoSize;
    searchHandle = platform::FindFirstPartition(storeHandle, partitionInfo.get());
    if (!platform::IsOpenHandle(searchHandle)) {
        Close();
        return 0;
    }
    return 1;
}

void CCeStore::Close() {
    partitionInfo.reset();
    // The search goes before the store it was started on.
    if (platform::IsOpenHandle(searchHandle)) {
        platform::FindClose(searchHandle);
    }
    searchHandle = nullptr;
    if (platform::IsOpenHandle(storeHandle)) {
        platform::CloseHandle(storeHandle);
    }
    storeHandle = nullptr;
}
