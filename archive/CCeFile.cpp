#include "archive/CCeFile.h"

#include "platform/FileSystem.h"

int32_t CCeFile::Open(const char16_t* path, const char16_t* mode) {
    stream = platform::OpenFileStream(path, mode);
    return stream != nullptr ? 1 : 0;
}

int32_t CCeFile::Close() {
    if (stream == nullptr) {
        return 0;
    }
    const int rc = std::fclose(stream);
    // The stream is gone even when fclose fails, so it is forgotten either way. A result of 0 can
    // mean that buffered data was not written.
    stream = nullptr;
    return rc == 0 ? 1 : 0;
}

int32_t CCeFile::Read(void* buffer, int32_t itemSize, int32_t itemCount) {
    if (stream == nullptr || itemSize <= 0 || itemCount <= 0) {
        return 0;
    }
    return static_cast<int32_t>(platform::ReadFileStream(buffer, static_cast<size_t>(itemSize),
                                                         static_cast<size_t>(itemCount), stream));
}

int32_t CCeFile::Write(const void* buffer, int32_t itemSize, int32_t itemCount) {
    if (stream == nullptr || itemSize <= 0 || itemCount <= 0) {
        return 0;
    }
    return static_cast<int32_t>(
        std::fwrite(buffer, static_cast<size_t>(itemSize), static_cast<size_t>(itemCount), stream));
}

int32_t CCeFile::Seek(int32_t offset, int32_t origin) {
    if (stream == nullptr) {
        return 0;
    }
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        return 0;
    }
    return std::fseek(stream, offset, kOrigins[origin]) == 0 ? 1 : 0;
}

int32_t CCeFile::Tell() {
    if (stream == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(std::ftell(stream));
}

int32_t CCeFile::GetSize() {
    if (stream == nullptr) {
        return -1;
    }
    // The position is kept and restored, so asking for the size does not disturb reading.
    const long position = std::ftell(stream);
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    return static_cast<int32_t>(size);
}

int32_t CCeFile::Flush() {
    if (stream == nullptr) {
        return 0;
    }
    return std::fflush(stream) == 0 ? 1 : 0;
}

int32_t CCeFile::IsEOF() {
    if (stream == nullptr) {
        return 0;
    }
    // Set only once a read has tried to pass the end; a successful seek, as in GetSize, clears it.
    return std::feof(stream) != 0 ? 1 : 0;
}

BytesRead ReadBytes(CCeFile& file, void* buffer, int32_t bytes) {
    const int32_t count = bytes > 0 ? file.Read(buffer, 1, bytes) : 0;
    if (count == bytes) {
        return {count, ReadEnd::Whole};
    }
    // The runtime's read gives fewer bytes at the end of the file or after an
    // error; only the end-of-file indicator, with no error, says the file ends.
    const bool fileEnds = file.IsEOF() != 0 && file.GetError() == 0;
    return {count, fileEnds ? ReadEnd::FileEnd : ReadEnd::Failed};
}

int32_t CCeFile::GetError() {
    if (stream == nullptr) {
        return -1;
    }
    return std::ferror(stream);
}
