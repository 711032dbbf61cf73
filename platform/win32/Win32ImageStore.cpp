// The NAND image file on Windows: mapped whole into memory with a file mapping
// (CreateFileMappingW, MapViewOfFile), so that the file is the flash and
// survives the process.
#include <cstring>
#include <string>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"
#include "platform/win32/Win32Internal.h"

namespace platform::sim {

namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": Windows error " + std::to_string(::GetLastError());
}

// Owns the file, its mapping and the view.
class FileMappingStore final : public NandImageStore {
public:
    FileMappingStore(HANDLE file, HANDLE mapping, uint8_t* base, size_t size)
        : file_(file), mapping_(mapping), base_(base), size_(size) {}
    ~FileMappingStore() override {
        ::UnmapViewOfFile(base_);
        ::CloseHandle(mapping_);
        ::CloseHandle(file_);
    }
    FileMappingStore(const FileMappingStore&) = delete;
    FileMappingStore& operator=(const FileMappingStore&) = delete;

    uint8_t* Block(uint32_t block) override {
        return base_ + size_t{block} * nand_geometry::kBlockBytes;
    }
    void Flush() override {
        ::FlushViewOfFile(base_, size_);
        ::FlushFileBuffers(file_);
    }

private:
    HANDLE file_;
    HANDLE mapping_;
    uint8_t* base_;
    size_t size_;
};

// Maps the whole of an open file of `size` bytes (growing it to that size);
// the file handle is closed on failure.
std::unique_ptr<FileMappingStore> MapWhole(HANDLE file, uint64_t size) {
    HANDLE mapping =
        ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                             static_cast<DWORD>(size), nullptr);
    void* base = mapping != nullptr ? ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0,
                                                      static_cast<SIZE_T>(size))
                                    : nullptr;
    if (base == nullptr) {
        if (mapping != nullptr) {
            ::CloseHandle(mapping);
        }
        ::CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<FileMappingStore>(file, mapping, static_cast<uint8_t*>(base),
                                              static_cast<size_t>(size));
}

HANDLE OpenFile(const std::filesystem::path& path, DWORD disposition) {
    // Shared for deletion, so that a new image can be renamed into place while
    // it is mapped.
    return ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    HANDLE file = OpenFile(image, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER actual{};
        if (::GetFileSizeEx(file, &actual) == FALSE ||
            static_cast<uint64_t>(actual.QuadPart) != size) {
            ::CloseHandle(file);
            error = "NAND image " + image.string() + " has " + std::to_string(actual.QuadPart) +
                    " bytes; a raw image of this chip has " + std::to_string(size) +
                    " (1024 blocks of 64 pages of 2112 bytes)";
            return nullptr;
        }
        auto store = MapWhole(file, size);
        if (!store) {
            error = SystemError("cannot map the NAND image", image);
        }
        return store;
    }
    const DWORD openError = ::GetLastError();
    if (openError != ERROR_FILE_NOT_FOUND) {
        error = SystemError("cannot open the NAND image", image);
        return nullptr;
    }
    // Made erased under a temporary name and renamed into place, so that an
    // interrupted creation never leaves a half-erased image behind.
    std::filesystem::path temporary = image;
    temporary += ".new-" + std::to_string(::GetCurrentProcessId());
    file = OpenFile(temporary, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot create the NAND image", temporary);
        return nullptr;
    }
    std::unique_ptr<FileMappingStore> store = MapWhole(file, size);
    if (!store) {
        error = SystemError("cannot create the NAND image", temporary);
        ::DeleteFileW(temporary.wstring().c_str());
        return nullptr;
    }
    for (uint32_t block = 0; block < size / nand_geometry::kBlockBytes; ++block) {
        std::memset(store->Block(block), 0xFF, nand_geometry::kBlockBytes);
    }
    if (initialiseNew) {
        initialiseNew(*store);
    }
    store->Flush();
    if (::MoveFileExW(temporary.wstring().c_str(), image.wstring().c_str(),
                      MOVEFILE_REPLACE_EXISTING) == FALSE) {
        error = SystemError("cannot create the NAND image", image);
        store.reset();
        ::DeleteFileW(temporary.wstring().c_str());
        return nullptr;
    }
    return store;
}

} // namespace platform::sim
