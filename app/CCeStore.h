// Storage readiness probe: is the store with a given device name present, and
// does it already carry a partition?
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Storage.h"
#include "platform/Types.h"

class CCeStore {
public:
    CCeStore() = default;
    virtual ~CCeStore();
    CCeStore(const CCeStore&) = delete;
    CCeStore& operator=(const CCeStore&) = delete;

    // 1 when the store opened and a first partition was found; on 0 nothing stays open.
    [[nodiscard]] int32_t Open(const char16_t* deviceName);
    void Close();

private:
    platform::Handle storeHandle = nullptr;
    platform::Handle searchHandle = nullptr;
    std::unique_ptr<platform::PartitionInfo> partitionInfo;
};
