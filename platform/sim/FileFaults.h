// Faults of the device's file system, like the chip's: the power going after N
// file writes, a full file system or an I/O error at the Nth write, an I/O
// error at the Nth read. The back end's file calls ask here before each write
// and each read; a cut stops every later change of the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::sim {

struct FileFaults {
    std::optional<uint64_t> powerCutAfter; // file writes that happen before the power goes
    std::optional<uint64_t> fullAtWrite;   // from this write on (1 = the first) the disk is full
    std::optional<uint64_t> errorAtWrite;  // this write fails with an I/O error, once
    std::optional<uint64_t> errorAtRead; // this read (1 = the first) fails with an I/O error, once
};

// What one file write meets.
enum class FileWrite { Done, DiskFull, IoError, PowerCut };

// Installs the faults and starts counting writes from zero (power on).
void SetFileFaults(const FileFaults& faults);
// Counts one write and tells what it meets. The write that finds the power gone
// first calls the power-cut action.
FileWrite TakeFileWrite();
// Whether the power has gone: no file or folder may change any more.
bool FilePowerCut();
// The power goes now (a stop from outside); no action is called.
void CutFilePower();
// Called once when a write finds the power gone (the host run ends there).
void SetFilePowerCutAction(std::function<void()> action);
// File writes counted since the faults were set.
uint64_t FileWritesTaken();

// What one read of a file stream meets. Reads go on after a cut: only changes stop.
enum class FileRead { Done, IoError };
// Counts one read and tells what it meets.
FileRead TakeFileRead();
// File reads counted since the faults were set.
uint64_t FileReadsTaken();
// The read that meets the I/O error, as the C runtime's read stopped by one
// ends: it delivers fewer items than asked for (half of them, read for real,
// so that the file goes on after them) and leaves the stream's end-of-file
// indicator clear, even where those items reach the end of the file: the
// reader cannot take what came for all the file holds.
size_t ReadCutShortByError(void* buffer, size_t itemSize, size_t itemCount, FILE* stream);

// The changes of the file system other than writes, as a test's hook sees them.
enum class FileChange { Rename, Delete, MakeFolder, RemoveFolder };
// A test's hook, asked before each such change with the device path the call
// names (and the target of a rename). It answers kErrorSuccess to let the
// change happen, or the last error the call fails with: a file in use refuses
// to be renamed or deleted (kErrorSharingViolation). It may cut the power.
using FileChangeHook = std::function<uint32_t(FileChange change, std::u16string_view path,
                                              std::u16string_view target)>;
// Installs the hook; an empty one lets every change happen.
void SetFileChangeHook(FileChangeHook hook);
// The hook's answer for a change (kErrorSuccess without a hook).
uint32_t AskFileChange(FileChange change, std::u16string_view path,
                       std::u16string_view target = {});

} // namespace platform::sim
