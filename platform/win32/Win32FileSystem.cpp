// The device's files on Windows: device paths map below DEVICE\fs (the
// simulated device's folder), and every call is the Windows file call of the
// same name, so attributes, sharing and errors are Windows' own.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/sim/FileFaults.h"
#include "platform/win32/Win32Internal.h"

namespace platform {

namespace {

// After the simulated device's power went (a file system fault point) nothing
// changes any more.
bool PowerGone() {
    if (sim::FilePowerCut()) {
        ::SetLastError(ERROR_NOT_READY);
        return true;
    }
    return false;
}

// Asks the simulated device's hook whether a change may happen; false with the
// last error it gives when not.
bool ChangeRefused(sim::FileChange change, const char16_t* path, const char16_t* target = nullptr) {
    const uint32_t refused =
        sim::AskFileChange(change, std::u16string_view(path),
                           target != nullptr ? std::u16string_view(target) : std::u16string_view());
    if (refused != kErrorSuccess) {
        ::SetLastError(refused);
        return true;
    }
    return false;
}

std::optional<std::wstring> MapOrFail(const char16_t* path) {
    if (path == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return win32::MapDevicePathForWindows(path);
}

FILETIME ToNative(const FileTime& time) {
    return FILETIME{time.low, time.high};
}

// The C runtime's own checks of a mode differ between runtimes (some end the
// program); the modes the device's runtime takes are checked here first.
// The device refuses to write, replace or delete a read-only file. Windows
// does too, but Wine running as root lets the write through (root may write
// any file): the attribute is checked here, as the host back end checks it.
bool IsReadOnlyFile(const std::wstring& host) {
    const DWORD attributes = ::GetFileAttributesW(host.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool RefuseReadOnly(const std::wstring& host) {
    if (IsReadOnlyFile(host)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    return false;
}

// The stream's mode for the C runtime: always binary, as on the host, so a
// file's bytes are the same whichever back end wrote them (text mode would turn
// every line feed into CR LF).
std::wstring BinaryMode(const char16_t* mode) {
    std::wstring converted;
    for (const char16_t* p = mode; *p != 0 && *p != u','; ++p) {
        if (*p != u't' && *p != u'b') {
            converted.push_back(static_cast<wchar_t>(*p));
        }
    }
    return converted + L"b";
}

bool WritesStream(const char16_t* mode) {
    return mode[0] != u'r' || std::u16string_view(mode).find(u'+') != std::u16string_view::npos;
}

bool ValidStreamMode(const char16_t* mode) {
    if (mode == nullptr || (mode[0] != u'r' && mode[0] != u'w' && mode[0] != u'a')) {
        return false;
    }
    for (const char16_t* p = mode + 1; *p != 0; ++p) {
        if (*p == u',') {
            return true; // an encoding suffix ("ccs=..."), the runtime's to judge
        }
        if (std::u16string_view(u"+btcnNSRTDx").find(*p) == std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

Handle CreateFileForWrite(const char16_t* path, uint32_t attributes) {
    if (PowerGone()) {
        return kInvalidHandle;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    if (!host || RefuseReadOnly(*host)) {
        return kInvalidHandle;
    }
    HANDLE file = ::CreateFileW(host->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kInvalidHandle;
    }
    const DWORD error = ::GetLastError(); // ERROR_ALREADY_EXISTS for a replaced file
    Handle handle = win32::AdoptHandle(file);
    ::SetLastError(error);
    return handle;
}

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    HANDLE native = win32::NativeOf(file);
    if (native == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    switch (sim::TakeFileWrite()) {
    case sim::FileWrite::Done:
        break;
    case sim::FileWrite::DiskFull:
        ::SetLastError(ERROR_DISK_FULL);
        return false;
    case sim::FileWrite::IoError:
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    case sim::FileWrite::PowerCut:
        ::SetLastError(ERROR_NOT_READY);
        return false;
    }
    DWORD done = 0;
    const BOOL ok = ::WriteFile(native, data, size, &done, nullptr);
    if (written != nullptr) {
        *written = done;
    }
    if (ok && done < size) {
        // A short write is a full disk.
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return ok != FALSE;
}

bool SetFileTime(Handle file, const FileTime* creation, const FileTime* access,
                 const FileTime* write) {
    HANDLE native = win32::NativeOf(file);
    if (native == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const FILETIME times[3] = {creation ? ToNative(*creation) : FILETIME{},
                               access ? ToNative(*access) : FILETIME{},
                               write ? ToNative(*write) : FILETIME{}};
    return ::SetFileTime(native, creation ? &times[0] : nullptr, access ? &times[1] : nullptr,
                         write ? &times[2] : nullptr) != FALSE;
}

bool DeleteFile(const char16_t* path) {
    if (PowerGone()) {
        return false;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    return host && !ChangeRefused(sim::FileChange::Delete, path) && !RefuseReadOnly(*host) &&
           ::DeleteFileW(host->c_str()) != FALSE;
}

bool SetFileAttributes(const char16_t* path, uint32_t attributes) {
    if (PowerGone()) {
        return false;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    return host && ::SetFileAttributesW(host->c_str(), attributes) != FALSE;
}

uint32_t GetFileAttributes(const char16_t* path) {
    const std::optional<std::wstring> host = MapOrFail(path);
    return host ? ::GetFileAttributesW(host->c_str()) : kInvalidFileAttributes;
}

bool CreateDirectory(const char16_t* path) {
    if (PowerGone()) {
        return false;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    return host && !ChangeRefused(sim::FileChange::MakeFolder, path) &&
           ::CreateDirectoryW(host->c_str(), nullptr) != FALSE;
}

bool RemoveDirectory(const char16_t* path) {
    if (PowerGone()) {
        return false;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    return host && !ChangeRefused(sim::FileChange::RemoveFolder, path) &&
           ::RemoveDirectoryW(host->c_str()) != FALSE;
}

bool MoveFileReplacing(const char16_t* source, const char16_t* target) {
    if (PowerGone()) {
        return false;
    }
    const std::optional<std::wstring> from = MapOrFail(source);
    const std::optional<std::wstring> to = from ? MapOrFail(target) : std::nullopt;
    if (!from || !to || ChangeRefused(sim::FileChange::Rename, source, target)) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(to->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // Windows replaces no read-only file; the device's replace does.
        ::SetFileAttributesW(to->c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    return ::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool ListFolder(const char16_t* folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::optional<std::wstring> host = MapOrFail(folder);
    if (!host) {
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((*host + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::wstring name(found.cFileName);
        if (name != L"." && name != L"..") {
            entries.push_back({std::u16string(name.begin(), name.end()), found.dwFileAttributes});
        }
    } while (::FindNextFileW(search, &found) != FALSE);
    ::FindClose(search);
    return true;
}

FILE* OpenFileStream(const char16_t* path, const char16_t* mode) {
    if (!ValidStreamMode(mode)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (WritesStream(mode) && PowerGone()) {
        return nullptr;
    }
    const std::optional<std::wstring> host = MapOrFail(path);
    if (!host || (WritesStream(mode) && RefuseReadOnly(*host))) {
        return nullptr;
    }
    FILE* stream = ::_wfopen(host->c_str(), BinaryMode(mode).c_str());
    if (stream == nullptr && ::GetLastError() == ERROR_SUCCESS) {
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    return stream;
}

size_t ReadFileStream(void* buffer, size_t itemSize, size_t itemCount, FILE* stream) {
    if (stream == nullptr || (buffer == nullptr && itemSize != 0 && itemCount != 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (itemSize == 0 || itemCount == 0) {
        return 0;
    }
    if (sim::TakeFileRead() == sim::FileRead::IoError) {
        ::SetLastError(ERROR_READ_FAULT);
        return sim::ReadCutShortByError(buffer, itemSize, itemCount, stream);
    }
    return std::fread(buffer, itemSize, itemCount, stream);
}

} // namespace platform
