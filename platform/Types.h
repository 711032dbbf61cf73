// Basic types shared by every layer that talks to the platform.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Every kernel object (file, thread, store, search, mutex) is reached through a
// handle. Handles are owned by whoever took them and released with CloseHandle
// (a search with FindClose).
struct KernelObject {
    virtual ~KernelObject() = default;
};
using Handle = KernelObject*;

// The platform's "invalid handle" value (-1), distinct from a null handle.
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

inline bool IsOpenHandle(Handle h) {
    return h != nullptr && h != kInvalidHandle;
}

// Releases any kernel object handle. Returns false for null or invalid handles.
bool CloseHandle(Handle handle);

// Owns a handle for a scope and closes it when the scope ends.
struct HandleCloser {
    void operator()(KernelObject* handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<KernelObject, HandleCloser>;

// Thread-local last error, with the platform's numeric codes (set by the back end).
uint32_t GetLastError();

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorDirectory = 267; // a folder was asked for, and it is not one

// File time: 100-ns units since 1601-01-01, as two 32-bit halves.
struct FileTime {
    uint32_t low = 0;
    uint32_t high = 0;
};

inline uint64_t ToUint64(FileTime t) {
    return (uint64_t{t.high} << 32) | t.low;
}
inline FileTime ToFileTime(uint64_t v) {
    return FileTime{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Calendar date and time.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

} // namespace platform
