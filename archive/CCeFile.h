// A small buffered file object over the C runtime's stdio, opened by wide path.
// Destroying it does not close the stream: users call Close first.
#pragma once

#include <cstdint>
#include <cstdio>

class CCeFile final {
public:
    CCeFile() = default;
    CCeFile(const CCeFile&) = delete;
    CCeFile& operator=(const CCeFile&) = delete;

    // Stores whatever the runtime returns; does not close a stream already held.
    [[nodiscard]] int32_t Open(const char16_t* path, const char16_t* mode);
    virtual int32_t Close();
    [[nodiscard]] virtual int32_t Read(void* buffer, int32_t itemSize, int32_t itemCount);
    [[nodiscard]] virtual int32_t Write(const void* buffer, int32_t itemSize, int32_t itemCount);
    [[nodiscard]] virtual int32_t Seek(int32_t offset, int32_t origin);
    virtual int32_t Tell();
    virtual int32_t GetSize();
    [[nodiscard]] virtual int32_t Flush();
    virtual int32_t IsEOF();
    virtual int32_t GetError();

private:
    FILE* stream = nullptr;
};

// Closes a CCeFile when the scope ends, whichever way it ends.
class FileCloser {
public:
    explicit FileCloser(CCeFile& file) : file_(file) {}
    ~FileCloser() { file_.Close(); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    CCeFile& file_;
};
