#include "tests/support/ResourceModule.h"

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace qxtest {

// A copy of the build's marking program (QX_MARK_START_PROGRAM) in the
// temporary folder with the resources written into it, loaded as a data file.
struct ResourceModule::Impl {
    std::filesystem::path file;
    HMODULE module = nullptr;
};

namespace {

bool WriteResources(const std::filesystem::path& file, const std::vector<TestResource>& resources) {
    HANDLE update = ::BeginUpdateResourceW(file.wstring().c_str(), FALSE);
    if (update == nullptr) {
        return false;
    }
    bool written = true;
    for (const TestResource& resource : resources) {
        // The program has no resources of its own to leave out.
        if (resource.bytes.empty()) {
            continue;
        }
        written = written && ::UpdateResourceW(update, MAKEINTRESOURCEW(resource.type),
                                               MAKEINTRESOURCEW(resource.id),
                                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                               const_cast<uint8_t*>(resource.bytes.data()),
                                               static_cast<DWORD>(resource.bytes.size())) != FALSE;
    }
    // A failed update is thrown away, leaving the copy as it was.
    return ::EndUpdateResourceW(update, written ? FALSE : TRUE) != FALSE && written;
}

} // namespace

ResourceModule::ResourceModule(const std::vector<TestResource>& resources)
    : impl_(std::make_unique<Impl>()) {
    std::random_device random;
    impl_->file = std::filesystem::temp_directory_path() /
                  ("qx-resources-" + std::to_string(random()) + ".exe");
    std::error_code error;
    std::filesystem::copy_file(QX_MARK_START_PROGRAM, impl_->file,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error || !WriteResources(impl_->file, resources)) {
        return;
    }
    impl_->module =
        ::LoadLibraryExW(impl_->file.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

ResourceModule::~ResourceModule() {
    if (impl_->module != nullptr) {
        ::FreeLibrary(impl_->module);
    }
    std::error_code error;
    std::filesystem::remove(impl_->file, error);
}

platform::ModuleHandle ResourceModule::Handle() const {
    return impl_->module;
}

} // namespace qxtest
