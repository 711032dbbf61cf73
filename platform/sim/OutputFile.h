// Output files that appear whole or not at all. The bytes go to a temporary
// file beside the target, which replaces the target only when everything has
// been written; on any failure the temporary file is removed and a file that
// was there before is left as it was. Every tool and the host's run records
// write their files through this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ErrorOr.h"

namespace platform::sim {

class OutputFile {
public:
    // Opens the temporary file in the target's folder. A target that exists must
    // be a regular file with write permission (a link is followed, so the link
    // stays and the file it names is replaced). An error ("cannot write x: No
    // space left on device") when it cannot.
    static ErrorOr<std::unique_ptr<OutputFile>> Create(const std::filesystem::path& target);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False after the first failed write; Commit() then reports it.
    bool Write(std::span<const uint8_t> bytes);
    bool Write(std::string_view text);
    // Pushes what the stream buffers to the file; false (and Commit fails) when
    // the file system cannot take it.
    bool Flush();
    // Marks the output as failed for a reason of the caller's (Commit then refuses).
    void Fail(std::string reason);

    // "cannot write x: No space left on device" once a write or a flush failed
    // (or Fail() was called), else empty.
    std::string FailureText() const;

    // Closes the temporary file and renames it into place. An error when
    // anything failed; the target is then untouched.
    ErrorOr<void> Commit();

    // The path as given, for messages.
    const std::filesystem::path& Target() const { return target_; }
    // The temporary file, for a writer that opens it itself after Flush() (a
    // mapped NAND image). Its messages name Target(), never this.
    const std::filesystem::path& TemporaryPath() const { return temporary_; }

private:
    OutputFile(std::filesystem::path target, std::filesystem::path destination,
               std::filesystem::path temporary, std::FILE* stream);
    void Discard();

    std::filesystem::path target_;      // as the caller named it
    std::filesystem::path destination_; // what the rename replaces (links followed)
    std::filesystem::path temporary_;
    std::FILE* stream_;
    int errorNumber_ = 0;    // the first failed write's errno
    std::string failReason_; // Fail()'s reason
    bool committed_ = false;
};

// Removes the temporary files that outputs of `target` left beside it when
// their process was killed before Commit (".NAME.partial-" and 12 hex digits).
// For a program's own records at its start: one of another process writing
// the same target at the same time would go too.
void RemoveLeftTemporaries(const std::filesystem::path& target);

// The whole of `bytes` as the file `target`, through an OutputFile.
ErrorOr<void> WriteOutputFile(const std::filesystem::path& target, std::span<const uint8_t> bytes);
ErrorOr<void> WriteOutputFile(const std::filesystem::path& target, std::string_view text);

// Why a path cannot be read as a regular input file ("x is a folder, not a file",
// "no file x"), or empty when it can. FIFOs and devices are refused: reading one
// could hang or never end.
std::string RegularFileProblem(const std::filesystem::path& path);

// Whether two paths name the same file (also through links or a second path).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The path made absolute, with links and ".." resolved as far as it exists:
// two spellings of one place give one path, also for a file not yet made.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// Whether two paths are one place: one existing file (also through links, a
// second hard link or a second path), or the same resolved path.
bool SamePlace(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `folder` or lies below it, once both are resolved. Letter
// case counts where the host's file system keeps it apart.
bool IsAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

// "x: No space left on device" style reason for an errno value.
std::string ErrnoText(int errorNumber);

} // namespace platform::sim

namespace platform {
// The earlier name of the owner, still used by the image stores.
using sim::OutputFile;
} // namespace platform
