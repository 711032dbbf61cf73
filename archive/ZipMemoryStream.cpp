/*
 * Connects minizip's table of I/O callbacks to a read position over bytes in memory.
 * FillFileFunctions stores the stream as the opaque pointer, and the read, tell and seek callbacks
 * cast it back and forward to the member functions. Everything opened through one table therefore
 * shares a single position, and the stream must outlive the table's use.
 */
#include "archive/ZipMemoryStream.h"

#include <minizip/ioapi.h>

#include <cstring>

namespace {

ZipMemoryStream* StreamOf(voidpf opaque) {
    return static_cast<ZipMemoryStream*>(opaque);
}

voidpf ZCALLBACK OpenStream(voidpf opaque, const void* /*path*/, int /*mode*/) {
    return opaque;
}

uLong ZCALLBACK ReadStream(voidpf opaque, voidpf /*stream*/, void* buffer, uLong size) {
    return static_cast<uLong>(StreamOf(opaque)->ReadBytes(buffer, size));
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) {
    return 0; // the archive is read-only
}

ZPOS64_T ZCALLBACK TellStream(voidpf opaque, voidpf /*stream*/) {
    return StreamOf(opaque)->Tell();
}

long ZCALLBACK SeekStream(voidpf opaque, voidpf /*stream*/, ZPOS64_T offset, int origin) {
    ZipMemoryStream::Origin from = ZipMemoryStream::Origin::Start;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        from = ZipMemoryStream::Origin::Current;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        from = ZipMemoryStream::Origin::End;
    }
    // Zero reports success even for a position past the end; the library learns of it from the
    // short read that follows.
    StreamOf(opaque)->Seek(offset, from);
    return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf) {
    return 0; // the archive handle owns the stream
}

int ZCALLBACK StreamError(voidpf, voidpf) {
    return 0;
}

} // namespace

// The library reads most fields a byte at a time: this stays a few plain
// comparisons of values (no call that takes their addresses).
uint64_t ZipMemoryStream::ReadBytes(void* buffer, uint64_t size) {
    // Comparing first keeps the subtraction from wrapping: with length 100, position 90 leaves 10
    // and position 120 leaves 0.
    const uint64_t left = position_ < length_ ? length_ - position_ : 0;
    const uint64_t count = size < left ? size : left;
    if (count == 0 || buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

uint32_t ZipMemoryStream::Read(void* buffer, uint32_t itemSize, uint32_t itemCount) {
    if (itemSize == 0) {
        return 0;
    }
    // Widening before the multiplication keeps a large product from being cut to 32 bits.
    const uint64_t copied = ReadBytes(buffer, uint64_t{itemSize} * itemCount);
    // A trailing partial item is copied and passed over but not counted: 10 bytes left with items
    // of 4 return 2.
    return static_cast<uint32_t>(copied / itemSize);
}

void ZipMemoryStream::Seek(uint64_t offset, Origin origin) {
    switch (origin) {
    case Origin::Start:
        position_ = offset;
        break;
    case Origin::Current:
        position_ += offset;
        break;
    case Origin::End:
        // With length 100, a step back of 4 arrives as 2^64 - 4 and the sum wraps to 96.
        position_ = length_ + offset;
        break;
    }
}

void ZipMemoryStream::FillFileFunctions(zlib_filefunc64_def_s& functions) {
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    functions.opaque = this;
}
