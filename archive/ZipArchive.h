// The zip archive reader: archives held in memory, entries as fixed records with
// wide names, extraction to files below a base folder or into memory in pieces.
// Every operation accepts a null handle (status BadArguments).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Types.h"

enum class ZipStatus : uint32_t {
    Ok = 0,
    CannotOpen = 0x200,
    WriteFailed = 0x400,
    NotFound = 0x500,
    More = 0x600,
    BadLocalHeader = 0x700,
    ReadFailed = 0x800,
    BadPassword = 0x1000,
    BadArguments = 0x10000,
    InflateFailed = 0x5000000,
};

constexpr int kZipMaxPath = 260;

struct ZipEntry {
    int32_t index = 0; // entry number; the count in the summary (-1 request)
    char16_t name[kZipMaxPath] = {};
    uint32_t attributes = 0; // platform file attribute bits
    platform::FileTime accessTime;
    platform::FileTime creationTime;
    platform::FileTime modificationTime;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    // The stored name is longer than the 259 bytes read into `name`, which
    // holds its start only.
    bool nameCut = false;
};

class ZipArchive {
public:
    // The data must stay valid and unchanged until Close. Null when it is not an archive.
    static ZipArchive* OpenFromMemory(const void* data, uint32_t length, const char* password);
    [[nodiscard]] static ZipStatus GetEntry(ZipArchive* archive, int32_t index, ZipEntry* entry);
    [[nodiscard]] static ZipStatus FindEntry(ZipArchive* archive, const char16_t* name,
                                             bool ignoreCase, int32_t* index, ZipEntry* entry);
    [[nodiscard]] static ZipStatus SetBaseDirectory(ZipArchive* archive, const char16_t* path);
    [[nodiscard]] static ZipStatus ExtractToFile(ZipArchive* archive, int32_t index,
                                                 const char16_t* target);
    [[nodiscard]] static ZipStatus ExtractToMemory(ZipArchive* archive, int32_t index, void* buffer,
                                                   uint32_t length);
    [[nodiscard]] static ZipStatus Close(ZipArchive* archive);

    struct State;

private:
    explicit ZipArchive(std::unique_ptr<State> state);
    ~ZipArchive();
    std::unique_ptr<State> state_;
};

// Closes the archive when the owner goes.
struct ZipArchiveCloser {
    void operator()(ZipArchive* archive) const { static_cast<void>(ZipArchive::Close(archive)); }
};
using ZipArchivePtr = std::unique_ptr<ZipArchive, ZipArchiveCloser>;

// Creates `path` and its missing parents, below `base` when given.
void CreateDirectoryChain(const char16_t* base, const char16_t* path);

// Whether an entry's stored name is UTF-8, as the reader reads every name. A
// name written in another code page (a Windows tool's, without the UTF-8 flag)
// reads with U+FFFD where its characters were: it is not the name its writer
// gave, and two such names can read as one, so ExtractToFile makes no file or
// folder of it (CannotOpen). Its data can still be read into memory.
bool ZipStoredNameIsUtf8(std::string_view stored);
