// The byte source the zip library reads an archive through: the caller's bytes,
// read in place. It is never copied and never owned, so the bytes must outlive
// the stream. Reads are clamped to the data; seeking never fails and reading at
// or past the end delivers nothing, so a hostile archive can never make the
// library read outside the caller's buffer.
#pragma once

#include <cstdint>

struct zlib_filefunc64_def_s;

class ZipMemoryStream {
public:
    enum class Origin { Start, Current, End };

    ZipMemoryStream(const void* data, uint32_t length)
        : data_(static_cast<const uint8_t*>(data)), length_(data ? length : 0) {}

    // Copies min(itemSize x itemCount, bytes left) bytes, advances by that much and
    // returns the number of whole items copied.
    uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount);
    // Copies up to `size` bytes; returns the count copied.
    uint64_t ReadBytes(void* buffer, uint64_t size);
    // Offsets wrap modulo 2^64, so a backward move the library passes as an
    // unsigned offset lands where it should.
    void Seek(uint64_t offset, Origin origin);
    uint64_t Tell() const { return position_; }

    const uint8_t* Data() const { return data_; }
    uint32_t Length() const { return length_; }

    // The library's I/O table with this stream as its opaque pointer. The open
    // callback hands the stream itself back as the library's file.
    void FillFileFunctions(zlib_filefunc64_def_s& functions);

private:
    const uint8_t* data_;
    uint32_t length_;
    uint64_t position_ = 0;
};
