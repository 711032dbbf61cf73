// Files and folders of the device's file system, addressed by device paths
// ("\NAND Flash\QX40\app_upgrade.dat"). Both '\' and '/' separate components;
// components match existing entries ignoring ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeSystem = 0x04;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Creates (or replaces) a file for writing, no sharing. `attributes` are the new
// file's attributes (read-only among them). Replacing a read-only file fails with
// kErrorAccessDenied. Returns kInvalidHandle on failure (see GetLastError).
Handle CreateFileForWrite(const char16_t* path, uint32_t attributes);

// Writes `size` bytes; `written` (may be null) receives the count written. A
// full file system fails with kErrorDiskFull.
bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written);

// Sets the times of an open file; null pointers leave that time alone. The host
// keeps modification and access times only.
bool SetFileTime(Handle file, const FileTime* creation, const FileTime* access,
                 const FileTime* write);

bool DeleteFile(const char16_t* path);
bool SetFileAttributes(const char16_t* path, uint32_t attributes);
uint32_t GetFileAttributes(const char16_t* path); // kInvalidFileAttributes when missing
bool CreateDirectory(const char16_t* path);       // fails when it exists (kErrorAlreadyExists)
bool RemoveDirectory(const char16_t* path);       // fails unless it is an empty folder

// Renames `source` to `target` in the same folder tree, replacing a target file
// in one step, so that whoever looks finds the old file or the new one (the
// platform's atomic replace). Fails for a missing source or a folder target.
bool MoveFileReplacing(const char16_t* source, const char16_t* target);

// The entries of a folder (files and folders, not "." and ".."). False when the
// folder cannot be read.
struct FolderEntry {
    std::u16string name;
    uint32_t attributes;
};
bool ListFolder(const char16_t* folder, std::vector<FolderEntry>& entries);

// The C runtime's buffered stream opened by a wide device path and wide mode
// ("rb", "w", "r", ...). Opening for writing honours the read-only attribute.
// Returns null on failure. Close with fclose.
FILE* OpenFileStream(const char16_t* path, const char16_t* mode);

// Reads up to `itemCount` items of `itemSize` bytes from a stream that
// OpenFileStream gave, as the C runtime's read does, and returns the number of
// whole items read. Fewer come only at the end of the file (the stream's
// end-of-file indicator is then set) or when the read failed (an I/O error:
// the indicator stays clear, the file goes on).
size_t ReadFileStream(void* buffer, size_t itemSize, size_t itemCount, FILE* stream);

} // namespace platform
