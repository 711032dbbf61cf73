// The NAND image file on Windows: mapped whole into memory with a file mapping
// (CreateFileMappingW, MapViewOfFile), so that the file is the flash and
// survives the process.
#include <algorithm>
#include <string>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"
#include "platform/sim/OutputFile.h"
#include "platform/win32/Win32Internal.h"

namespace platform::sim {

namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": Windows error " + std::to_string(::GetLastError());
}

// Owns the file, its mapping and the view.
class FileMappingStore final : public NandImageStore {
public:
    FileMappingStore(HANDLE file, HANDLE mapping, uint8_t* base, size_t size, bool shared)
        : file_(file), mapping_(mapping), base_(base), size_(size), shared_(shared) {}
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
        if (shared_) {
            ::FlushViewOfFile(base_, size_);
            ::FlushFileBuffers(file_);
        }
    }

private:
    HANDLE file_;
    HANDLE mapping_;
    uint8_t* base_;
    size_t size_;
    bool shared_;
};

enum class Sharing { Shared, Private };

// Maps the whole of an open file of `size` bytes: shared (the file is the
// flash) or private (changes stay in memory). The file handle is closed on
// failure.
std::unique_ptr<FileMappingStore> MapWhole(HANDLE file, uint64_t size, Sharing sharing) {
    const bool shared = sharing == Sharing::Shared;
    HANDLE mapping =
        ::CreateFileMappingW(file, nullptr, shared ? PAGE_READWRITE : PAGE_WRITECOPY,
                             static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    void* base = mapping != nullptr
                     ? ::MapViewOfFile(mapping, shared ? FILE_MAP_ALL_ACCESS : FILE_MAP_COPY, 0, 0,
                                       static_cast<SIZE_T>(size))
                     : nullptr;
    if (base == nullptr) {
        const DWORD error = ::GetLastError();
        if (mapping != nullptr) {
            ::CloseHandle(mapping);
        }
        ::CloseHandle(file);
        ::SetLastError(error);
        return nullptr;
    }
    return std::make_unique<FileMappingStore>(file, mapping, static_cast<uint8_t*>(base),
                                              static_cast<size_t>(size), shared);
}

// Shared for deletion too, so that a new image can be renamed into place while
// it is mapped.
HANDLE OpenFile(const std::filesystem::path& path, DWORD access) {
    return ::CreateFileW(path.wstring().c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An existing image must be a file of exactly the chip's size.
bool CheckExisting(HANDLE file, uint64_t size, const std::filesystem::path& image,
                   std::string& error) {
    LARGE_INTEGER actual{};
    if (::GetFileSizeEx(file, &actual) == FALSE) {
        error = SystemError("cannot examine the NAND image", image);
        return false;
    }
    if (static_cast<uint64_t>(actual.QuadPart) != size) {
        error = "NAND image " + image.string() + " has " + std::to_string(actual.QuadPart) +
                " bytes; a raw image of this chip has " + std::to_string(size) +
                " (1024 blocks of 64 pages of 2112 bytes)";
        return false;
    }
    return true;
}

// Writes the whole new image erased (every byte 0xFF) before it is mapped,
// taking its space from the file system now: a full disk is an error here and
// not a fault on a page later. (Setting the end of the file would not do: on a
// file system with sparse files, Wine's among them, it reserves nothing.)
bool WriteErased(HANDLE file, uint64_t size, const std::filesystem::path& image,
                 std::string& error) {
    const std::string erased(1 << 20, '\xFF');
    for (uint64_t done = 0; done < size;) {
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(erased.size(), size - done));
        DWORD written = 0;
        if (::WriteFile(file, erased.data(), piece, &written, nullptr) == FALSE ||
            written != piece) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
                code == ERROR_FILE_TOO_LARGE || written != piece) {
                error =
                    "no space for the NAND image (needs " + std::to_string(size / 1000000) + " MB)";
            } else {
                error = SystemError("cannot write", image);
            }
            return false;
        }
        done += piece;
    }
    return true;
}

// A new image, made erased beside its place through the one helper for every
// output file and renamed into place only when whole.
std::unique_ptr<NandImageStore>
CreateImageFile(const std::filesystem::path& image, uint64_t size,
                const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    const std::unique_ptr<platform::OutputFile> output = platform::OutputFile::Create(image, error);
    if (output == nullptr) {
        return nullptr;
    }
    HANDLE file = OpenFile(output->TemporaryPath(), GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot create the NAND image", image);
        return nullptr;
    }
    if (!WriteErased(file, size, image, error)) {
        ::CloseHandle(file);
        return nullptr;
    }
    std::unique_ptr<FileMappingStore> store = MapWhole(file, size, Sharing::Shared);
    if (store == nullptr) {
        error = SystemError("cannot map the NAND image", image);
        return nullptr;
    }
    if (initialiseNew) {
        initialiseNew(*store);
    }
    store->Flush();
    if (!output->Commit(error)) {
        return nullptr;
    }
    return store;
}

} // namespace

std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    HANDLE file = OpenFile(image, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = SystemError("cannot open the NAND image", image);
            return nullptr;
        }
        return CreateImageFile(image, size, initialiseNew, error);
    }
    if (!CheckExisting(file, size, image, error)) {
        ::CloseHandle(file);
        return nullptr;
    }
    auto store = MapWhole(file, size, Sharing::Shared);
    if (!store) {
        error = SystemError("cannot map the NAND image", image);
    }
    return store;
}

std::unique_ptr<NandImageStore> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                      uint64_t size, std::string& error) {
    HANDLE file = OpenFile(image, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot open the NAND image", image);
        return nullptr;
    }
    if (!CheckExisting(file, size, image, error)) {
        ::CloseHandle(file);
        return nullptr;
    }
    // A private (copy-on-write) view: pages the chip changes are copied in
    // memory, the file stays as it is.
    auto store = MapWhole(file, size, Sharing::Private);
    if (!store) {
        error = SystemError("cannot map the NAND image", image);
    }
    return store;
}

} // namespace platform::sim
