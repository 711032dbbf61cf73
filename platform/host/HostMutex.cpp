// The named mutex on the host: the single-instance lock of a device is a file
// below DEVICE/run/ held with an exclusive flock. A second holder of the name,
// in this process or another, cannot take the lock and learns that the name
// already exists; the lock ends with the handle (or the process).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/host/HostErrors.h"
#include "platform/sim/DevicePaths.h"

namespace platform {

namespace {

constexpr size_t kMaxLockNameLength = 200;

// A named mutex: the open lock file (-1 for an unnamed mutex).
class NamedMutex final : public KernelObject {
public:
    explicit NamedMutex(int fd) : fd_(fd) {}
    ~NamedMutex() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    int fd_;
};

// The lock file's name: letters, digits, '_' and '-' kept, anything else '_'.
std::string LockFileName(std::u16string_view name) {
    std::string file;
    for (char16_t c : name.substr(0, kMaxLockNameLength)) {
        const bool keep = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                          (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        file.push_back(keep ? static_cast<char>(c) : '_');
    }
    return file + ".lock";
}

} // namespace

Handle CreateNamedMutex(const char16_t* name) {
    if (WideLength(name) == 0) {
        // An unnamed mutex is nobody else's: it never exists already.
        SetLastError(kErrorSuccess);
        return std::make_unique<NamedMutex>(-1).release();
    }
    const std::filesystem::path& device = sim::DeviceRoot();
    if (device.empty()) {
        SetLastError(kErrorPathNotFound);
        return nullptr;
    }
    const std::filesystem::path runFolder = device / "run";
    std::error_code ec;
    std::filesystem::create_directories(runFolder, ec);
    const std::filesystem::path lockFile = runFolder / LockFileName(WideView(name));
    // Close-on-exec: a program started later must not keep the lock alive.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        host::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno != EWOULDBLOCK) {
        host::SetLastErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    // Held elsewhere: the platform still gives a handle and says the name exists.
    SetLastError(rc == 0 ? kErrorSuccess : kErrorAlreadyExists);
    return std::make_unique<NamedMutex>(fd).release();
}

} // namespace platform
