// The NAND image file on the host: mapped whole into memory (mmap), so that
// the file is the flash and survives the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host/FileDescriptor.h"
#include "platform/sim/NandGeometry.h"
#include "platform/sim/NandImageStore.h"

namespace platform::sim {

namespace {

// Owns a file descriptor.
class FileDescriptorFile final : public ImageFile {
public:
    explicit FileDescriptorFile(int fd) : fd_(fd) {}

    int Get() const { return fd_.Get(); }

    bool Examine(uint64_t& size, bool& regular) override {
        struct stat info {};
        if (::fstat(fd_.Get(), &info) != 0) {
            return false;
        }
        size = static_cast<uint64_t>(info.st_size);
        regular = S_ISREG(info.st_mode);
        return true;
    }

    // posix_fallocate: a shared mapping that needs a block the disk does not
    // have faults (SIGBUS) on the page that needs it, long after the open.
    Reserved Reserve(uint64_t size) override {
        const int rc = ::posix_fallocate(fd_.Get(), 0, static_cast<off_t>(size));
        errno = rc;
        if (rc == 0) {
            return Reserved::Yes;
        }
        return rc == ENOSPC || rc == EFBIG || rc == EDQUOT ? Reserved::NoSpace : Reserved::Failed;
    }

private:
    host::FileDescriptor fd_;
};

// Owns a mapping of a whole image file, and the file.
class MappedImageStore final : public NandImageStore {
public:
    MappedImageStore(std::unique_ptr<ImageFile> file, uint8_t* base, size_t size)
        : file_(std::move(file)), base_(base), size_(size) {}
    ~MappedImageStore() override { ::munmap(base_, size_); }
    MappedImageStore(const MappedImageStore&) = delete;
    MappedImageStore& operator=(const MappedImageStore&) = delete;

    uint8_t* Block(uint32_t block) override {
        return base_ + size_t{block} * nand_geometry::kBlockBytes;
    }
    void Flush() override { ::msync(base_, size_, MS_SYNC); }

private:
    std::unique_ptr<ImageFile> file_;
    uint8_t* base_;
    size_t size_;
};

} // namespace

std::unique_ptr<ImageFile> OpenImageFile(const std::filesystem::path& path, ImageAccess access,
                                         bool& missing) {
    const int fd =
        ::open(path.c_str(), (access == ImageAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    missing = fd < 0 && errno == ENOENT;
    return fd < 0 ? nullptr : std::make_unique<FileDescriptorFile>(fd);
}

std::unique_ptr<NandImageStore> MapImageFile(std::unique_ptr<ImageFile> file, uint64_t size,
                                             ImageMapping mapping) {
    const int fd = static_cast<FileDescriptorFile&>(*file).Get();
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        mapping == ImageMapping::Shared ? MAP_SHARED : MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        const int error = errno;
        file.reset();
        errno = error;
        return nullptr;
    }
    return std::make_unique<MappedImageStore>(std::move(file), static_cast<uint8_t*>(base), size);
}

std::string LastImageFileError() {
    return std::strerror(errno);
}

} // namespace platform::sim
