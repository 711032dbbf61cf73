// A module with the resources a test gives, for code that finds its resources
// through a module handle (the skin): on the host the program's own resource
// table, where they stand in for the program's resources of the same id until
// the module ends; on Windows a copy of a small program of the build with them
// written into it, loaded as data (tests/support/<back end>/).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Resources.h"

namespace qxtest {

struct TestResource {
    uint32_t id = 0;
    uint32_t type = platform::kResourceTypeRawData;
    std::vector<uint8_t> bytes; // none: the module has no such resource
};

class ResourceModule {
public:
    explicit ResourceModule(const std::vector<TestResource>& resources);
    ~ResourceModule();
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    // Null when the module could not be made.
    platform::ModuleHandle Handle() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qxtest
