// The NAND image file on the host: mapped whole into memory (MAP_SHARED), so
// that the file is the flash and survives the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"

namespace platform::sim {

namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Owns a file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns a shared mapping of a whole image file, and the file.
class MappedImageStore final : public NandImageStore {
public:
    MappedImageStore(FileDescriptor file, uint8_t* base, size_t size)
        : file_(std::move(file)), base_(base), size_(size) {}
    ~MappedImageStore() override { ::munmap(base_, size_); }
    MappedImageStore(const MappedImageStore&) = delete;
    MappedImageStore& operator=(const MappedImageStore&) = delete;

    uint8_t* Block(uint32_t block) override {
        return base_ + size_t{block} * nand_geometry::kBlockBytes;
    }
    void Flush() override { ::msync(base_, size_, MS_SYNC); }

private:
    FileDescriptor file_;
    uint8_t* base_;
    size_t size_;
};

std::unique_ptr<MappedImageStore> MapWhole(FileDescriptor fd, uint64_t size) {
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    return std::make_unique<MappedImageStore>(std::move(fd), static_cast<uint8_t*>(base), size);
}

} // namespace

std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    FileDescriptor fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Valid()) {
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0) {
            error = SystemError("cannot examine the NAND image", image);
            return nullptr;
        }
        if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size) {
            error = "NAND image " + image.string() + " has " + std::to_string(info.st_size) +
                    " bytes; a raw image of this chip has " + std::to_string(size) +
                    " (1024 blocks of 64 pages of 2112 bytes)";
            return nullptr;
        }
        auto store = MapWhole(std::move(fd), size);
        if (!store) {
            error = SystemError("cannot map the NAND image", image);
        }
        return store;
    }
    if (errno != ENOENT) {
        error = SystemError("cannot open the NAND image", image);
        return nullptr;
    }
    // Made erased under a temporary name and renamed into place, so that an
    // interrupted creation never leaves a half-erased image behind.
    std::filesystem::path temporary = image;
    temporary += ".new-" + std::to_string(::getpid());
    fd = FileDescriptor(::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        error = SystemError("cannot create the NAND image", temporary);
        return nullptr;
    }
    std::unique_ptr<MappedImageStore> store;
    if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0 ||
        (store = MapWhole(std::move(fd), size)) == nullptr) {
        error = SystemError("cannot create the NAND image", temporary);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    for (uint32_t block = 0; block < size / nand_geometry::kBlockBytes; ++block) {
        std::memset(store->Block(block), 0xFF, nand_geometry::kBlockBytes);
    }
    if (initialiseNew) {
        initialiseNew(*store);
    }
    store->Flush();
    if (::rename(temporary.c_str(), image.c_str()) != 0) {
        error = SystemError("cannot create the NAND image", image);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return store;
}

} // namespace platform::sim
