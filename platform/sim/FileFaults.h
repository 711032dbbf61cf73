// Faults of the device's flash file system, like the chip's: the power going
// after N file writes, a full file system or an I/O error at the Nth write. The
// back end's file calls ask here before each write; a cut stops every later
// change of the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::sim {

struct FileFaults {
    std::optional<uint64_t> powerCutAfter; // file writes that happen before the power goes
    std::optional<uint64_t> fullAtWrite;   // from this write on (1 = the first) the disk is full
    std::optional<uint64_t> errorAtWrite;  // this write fails with an I/O error, once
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
