// Handles and the per-thread last error on the host.
#include "platform/Types.h"

#include <cerrno>

#include "platform/host/HostErrors.h"

namespace platform {

namespace {

// Each thread keeps its own last error, as the platform does.
uint32_t& LastErrorSlot() {
    thread_local uint32_t error = kErrorSuccess;
    return error;
}

} // namespace

bool CloseHandle(Handle handle) {
    if (!IsOpenHandle(handle)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Every handle is a heap-allocated kernel object; its destructor releases
    // what the object holds (a descriptor, a lock, a thread reference).
    delete handle;
    return true;
}

uint32_t GetLastError() {
    return LastErrorSlot();
}

void SetLastError(uint32_t error) {
    LastErrorSlot() = error;
}

} // namespace platform

namespace platform::host {

uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return kErrorSuccess;
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
        return kErrorAccessDenied;
    case EEXIST:
        return kErrorAlreadyExists;
    case ENOTEMPTY:
        return kErrorDirNotEmpty;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EBADF:
        return kErrorInvalidHandle;
    case EINVAL:
        return kErrorInvalidParameter;
    default:
        return kErrorWriteFault;
    }
}

void SetLastErrorFromErrno(int error) {
    SetLastError(ErrorFromErrno(error));
}

} // namespace platform::host
