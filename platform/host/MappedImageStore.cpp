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
#include "platform/sim/OutputFile.h"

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

std::unique_ptr<MappedImageStore> MapWhole(FileDescriptor fd, uint64_t size, int protection,
                                           int sharing) {
    void* base = ::mmap(nullptr, size, protection, sharing, fd.Get(), 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    return std::make_unique<MappedImageStore>(std::move(fd), static_cast<uint8_t*>(base), size);
}

std::unique_ptr<MappedImageStore> MapWritable(FileDescriptor fd, uint64_t size) {
    return MapWhole(std::move(fd), size, PROT_READ | PROT_WRITE, MAP_SHARED);
}

// Takes the whole file's space from the file system now: a shared mapping
// that needs a block the disk does not have faults (SIGBUS) on the page that
// needs it, long after the open. A file that is already whole costs nothing.
bool Reserve(int fd, uint64_t size, const std::filesystem::path& image, std::string& error) {
    const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == 0) {
        return true;
    }
    if (rc == ENOSPC || rc == EFBIG || rc == EDQUOT) {
        error = "no space for the NAND image (needs " + std::to_string(size / 1000000) + " MB)";
    } else {
        error = "cannot write " + image.string() + ": " + std::strerror(rc);
    }
    return false;
}

// An existing image must be a regular file of exactly the chip's size.
bool CheckExisting(int fd, uint64_t size, const std::filesystem::path& image, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = SystemError("cannot examine the NAND image", image);
        return false;
    }
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size) {
        error = "NAND image " + image.string() + " has " + std::to_string(info.st_size) +
                " bytes; a raw image of this chip has " + std::to_string(size) +
                " (1024 blocks of 64 pages of 2112 bytes)";
        return false;
    }
    return true;
}

// A new image, made erased beside its place through the one helper for every
// output file and renamed into place only when whole.
std::unique_ptr<NandImageStore>
CreateImageFile(const std::filesystem::path& image, uint64_t size,
                const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    const std::unique_ptr<platform::OutputFile> file = platform::OutputFile::Create(image, error);
    if (file == nullptr) {
        return nullptr;
    }
    FileDescriptor fd(::open(file->TemporaryPath().c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        error = SystemError("cannot create the NAND image", image);
        return nullptr;
    }
    if (!Reserve(fd.Get(), size, image, error)) {
        return nullptr;
    }
    std::unique_ptr<MappedImageStore> store = MapWritable(std::move(fd), size);
    if (store == nullptr) {
        error = SystemError("cannot map the NAND image", image);
        return nullptr;
    }
    for (uint32_t block = 0; block < size / nand_geometry::kBlockBytes; ++block) {
        std::memset(store->Block(block), 0xFF, nand_geometry::kBlockBytes);
    }
    if (initialiseNew) {
        initialiseNew(*store);
    }
    store->Flush();
    if (!file->Commit(error)) {
        return nullptr;
    }
    return store;
}

} // namespace

std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    FileDescriptor fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            error = SystemError("cannot open the NAND image", image);
            return nullptr;
        }
        return CreateImageFile(image, size, initialiseNew, error);
    }
    if (!CheckExisting(fd.Get(), size, image, error) || !Reserve(fd.Get(), size, image, error)) {
        return nullptr;
    }
    auto store = MapWritable(std::move(fd), size);
    if (!store) {
        error = SystemError("cannot map the NAND image", image);
    }
    return store;
}

std::unique_ptr<NandImageStore> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                      uint64_t size, std::string& error) {
    FileDescriptor fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = SystemError("cannot open the NAND image", image);
        return nullptr;
    }
    if (!CheckExisting(fd.Get(), size, image, error)) {
        return nullptr;
    }
    // A private mapping: pages the chip changes are copied in memory, the file stays.
    auto store = MapWhole(std::move(fd), size, PROT_READ | PROT_WRITE, MAP_PRIVATE);
    if (!store) {
        error = SystemError("cannot map the NAND image", image);
    }
    return store;
}

} // namespace platform::sim
