// The NAND image file on Windows: mapped whole into memory with a file mapping
// (CreateFileMappingW, MapViewOfFile), so that the file is the flash and
// survives the process.
#include <algorithm>
#include <string>
#include <utility>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"
#include "platform/win32/Win32Internal.h"

namespace platform::sim {

namespace {

// Owns a file handle.
class HandleFile final : public ImageFile {
public:
    explicit HandleFile(HANDLE file) : file_(file) {}
    ~HandleFile() override { ::CloseHandle(file_); }
    HandleFile(const HandleFile&) = delete;
    HandleFile& operator=(const HandleFile&) = delete;

    HANDLE Get() const { return file_; }

    bool Examine(uint64_t& size, bool& regular) override {
        LARGE_INTEGER actual{};
        if (::GetFileSizeEx(file_, &actual) == FALSE) {
            return false;
        }
        size = static_cast<uint64_t>(actual.QuadPart);
        regular = true; // a folder does not open as a file
        return true;
    }

    // A file that is not whole yet is written erased (every byte 0xFF) to its
    // end: setting the end of the file would not do, since on a file system
    // with sparse files, Wine's among them, that reserves nothing.
    Reserved Reserve(uint64_t size) override {
        uint64_t done = 0;
        bool regular = false;
        if (!Examine(done, regular)) {
            return Reserved::Failed;
        }
        if (done >= size) {
            return Reserved::Yes;
        }
        LONG high = static_cast<LONG>(done >> 32);
        if (::SetFilePointer(file_, static_cast<LONG>(done), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER &&
            ::GetLastError() != NO_ERROR) {
            return Reserved::Failed;
        }
        const std::string erased(1 << 20, '\xFF');
        while (done < size) {
            const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(erased.size(), size - done));
            DWORD written = 0;
            if (::WriteFile(file_, erased.data(), piece, &written, nullptr) == FALSE ||
                written != piece) {
                const DWORD code = ::GetLastError();
                return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
                               code == ERROR_FILE_TOO_LARGE || written != piece
                           ? Reserved::NoSpace
                           : Reserved::Failed;
            }
            done += piece;
        }
        return Reserved::Yes;
    }

private:
    HANDLE file_;
};

// Owns the view and the mapping, and the file.
class FileMappingStore final : public NandImageStore {
public:
    FileMappingStore(std::unique_ptr<ImageFile> file, HANDLE mapping, uint8_t* base, size_t size,
                     bool shared)
        : file_(std::move(file)), mapping_(mapping), base_(base), size_(size), shared_(shared) {}
    ~FileMappingStore() override {
        ::UnmapViewOfFile(base_);
        ::CloseHandle(mapping_);
    }
    FileMappingStore(const FileMappingStore&) = delete;
    FileMappingStore& operator=(const FileMappingStore&) = delete;

    uint8_t* Block(uint32_t block) override {
        return base_ + size_t{block} * nand_geometry::kBlockBytes;
    }
    void Flush() override {
        if (shared_) {
            ::FlushViewOfFile(base_, size_);
            ::FlushFileBuffers(static_cast<HandleFile&>(*file_).Get());
        }
    }

private:
    std::unique_ptr<ImageFile> file_;
    HANDLE mapping_;
    uint8_t* base_;
    size_t size_;
    bool shared_;
};

} // namespace

// Shared for deletion too, so that a new image can be renamed into place while
// it is mapped.
std::unique_ptr<ImageFile> OpenImageFile(const std::filesystem::path& path, ImageAccess access,
                                         bool& missing) {
    HANDLE file = ::CreateFileW(path.wstring().c_str(),
                                access == ImageAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE
                                                                 : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    missing = file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND;
    return file == INVALID_HANDLE_VALUE ? nullptr : std::make_unique<HandleFile>(file);
}

std::unique_ptr<NandImageStore> MapImageFile(std::unique_ptr<ImageFile> file, uint64_t size,
                                             ImageMapping mapping) {
    const bool shared = mapping == ImageMapping::Shared;
    HANDLE section = ::CreateFileMappingW(
        static_cast<HandleFile&>(*file).Get(), nullptr, shared ? PAGE_READWRITE : PAGE_WRITECOPY,
        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    void* base = section != nullptr
                     ? ::MapViewOfFile(section, shared ? FILE_MAP_ALL_ACCESS : FILE_MAP_COPY, 0, 0,
                                       static_cast<SIZE_T>(size))
                     : nullptr;
    if (base == nullptr) {
        const DWORD error = ::GetLastError();
        if (section != nullptr) {
            ::CloseHandle(section);
        }
        file.reset();
        ::SetLastError(error);
        return nullptr;
    }
    return std::make_unique<FileMappingStore>(std::move(file), section, static_cast<uint8_t*>(base),
                                              static_cast<size_t>(size), shared);
}

std::string LastImageFileError() {
    return "Windows error " + std::to_string(::GetLastError());
}

} // namespace platform::sim
