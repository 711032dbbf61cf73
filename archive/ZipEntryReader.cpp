#include "archive/ZipEntryReader.h"

#include <algorithm>
#include <cstring>

#include "archive/ZipCrc32.h"

namespace ziparchive {

namespace {

ZipStatus OpenStatus(int rc) {
    return rc == UNZ_BADZIPFILE || rc == UNZ_PARAMERROR ? ZipStatus::BadLocalHeader
                                                        : ZipStatus::InflateFailed;
}

} // namespace

EntryReader::~EntryReader() {
    // Finish leaves the inflate state alone, so it is freed here whether or not Finish ran.
    if (inflating_) {
        inflateEnd(&inflater_);
    }
    if (libraryOpen_) {
        unzCloseCurrentFile(file_);
    }
}

ZipStatus EntryReader::Open(unzFile file, std::span<const uint8_t> archive,
                            std::unique_ptr<EntryReader>& out) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ZipStatus::BadLocalHeader;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        return ZipStatus::BadLocalHeader;
    }
    auto reader = std::unique_ptr<EntryReader>(new EntryReader(file, info));
    const ZipStatus status =
        reader->encrypted_ ? reader->OpenEncrypted() : reader->OpenDirect(archive);
    if (status == ZipStatus::Ok) {
        out = std::move(reader);
    }
    return status;
}

bool EntryReader::Read(uint8_t* buffer, uint32_t size, uint32_t& got) {
    got = 0;
    if (checkFailed_) {
        return false;
    }
    while (got < size && !AtEnd()) {
        const auto room = static_cast<uint32_t>(
            std::min<uint64_t>({size - got, expectedSize_ - delivered_, kMaxReadPerCall}));
        uint32_t produced = 0;
        const bool ok = encrypted_ ? (deflated_ ? InflateSome(buffer + got, room, produced)
                                                : ReadRaw(buffer + got, room, produced))
                                   : (deflated_ ? Inflate(buffer + got, room, produced)
                                                : Copy(buffer + got, room, produced));
        if (!ok || produced == 0) {
            return false;
        }
        crc_ = ZipCrc32(crc_, buffer + got, produced);
        got += produced;
        delivered_ += produced;
    }
    return true;
}

bool EntryReader::Finish() {
    const bool atEnd = AtEnd();
    if (libraryOpen_) {
        unzCloseCurrentFile(file_);
        libraryOpen_ = false;
    }
    return !atEnd || crc_ == expectedCrc_;
}

ZipStatus EntryReader::OpenDirect(std::span<const uint8_t> archive) {
    const int rc = unzOpenCurrentFile2(file_, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return OpenStatus(rc);
    }
    libraryOpen_ = true;
    const uint64_t dataAt =
        std::min<uint64_t>(unzGetCurrentFileZStreamPos64(file_), archive.size());
    const uint64_t available = std::min<uint64_t>(info_.compressed_size, archive.size() - dataAt);
    if (!deflated_) {
        // The entry's bytes are its data: a size that disagrees or data cut off
        // by the archive's end is a damaged entry, refused before any byte goes out.
        if (info_.compressed_size != info_.uncompressed_size ||
            available != info_.compressed_size) {
            return ZipStatus::InflateFailed;
        }
        stored_ = archive.subspan(static_cast<size_t>(dataAt), static_cast<size_t>(available));
        return ZipStatus::Ok;
    }
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) {
        return ZipStatus::InflateFailed;
    }
    inflating_ = true;
    inflater_.next_in = const_cast<Bytef*>(archive.data() + dataAt);
    inflater_.avail_in = static_cast<uInt>(available); // the archive's length is 32-bit
    return ZipStatus::Ok;
}

ZipStatus EntryReader::OpenEncrypted() {
    if (info_.compressed_size < kEncryptionHeaderSize) {
        return ZipStatus::InflateFailed;
    }
    const int rc = unzOpenCurrentFile2(file_, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return OpenStatus(rc);
    }
    libraryOpen_ = true;
    uint8_t header[kEncryptionHeaderSize];
    if (unzReadCurrentFile(file_, header, sizeof(header)) != static_cast<int>(sizeof(header))) {
        return ZipStatus::InflateFailed;
    }
    // The header goes through the cipher before any data because the keys advance with each byte
    // decrypted.
    cipher_.Decrypt(header, sizeof(header));
    // The check byte: the CRC's high byte, or the DOS time's high byte when
    // the CRC follows the data.
    const auto expected =
        static_cast<uint8_t>((info_.flag & kFlagDataDescriptor) ? (info_.dosDate >> 8) & 0xFF
                                                                : (info_.crc >> 24) & 0xFF);
    // A mismatch does not fail Open: the caller sees it through CheckFailed, and Read refuses to
    // deliver anything.
    checkFailed_ = header[kEncryptionHeaderSize - 1] != expected;
    if (deflated_) {
        input_.resize(kEncryptedInputSize);
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) {
            return ZipStatus::InflateFailed;
        }
        inflating_ = true;
    }
    return ZipStatus::Ok;
}

// Zero bytes at the end of the raw data still counts as success here; the callers turn it into a
// failure.
bool EntryReader::ReadRaw(uint8_t* buffer, uint32_t size, uint32_t& got) {
    const int rc = unzReadCurrentFile(file_, buffer, size);
    if (rc < 0) {
        return false;
    }
    got = static_cast<uint32_t>(rc);
    cipher_.Decrypt(buffer, got);
    return true;
}

bool EntryReader::InflateSome(uint8_t* out, uint32_t room, uint32_t& produced) {
    // Input left over from the last call is used up first, as `next_in` still points into `input_`
    // and a refill would overwrite it.
    if (inflater_.avail_in == 0) {
        uint32_t filled = 0;
        if (!ReadRaw(input_.data(), kEncryptedInputSize, filled) || filled == 0) {
            return false;
        }
        inflater_.next_in = input_.data();
        inflater_.avail_in = filled;
    }
    return Inflate(out, room, produced);
}

bool EntryReader::Copy(uint8_t* out, uint32_t room, uint32_t& produced) {
    // `room` never goes past the entry's size, which is the span's.
    produced = room;
    std::memcpy(out, stored_.data() + delivered_, room);
    return true;
}

bool EntryReader::Inflate(uint8_t* out, uint32_t room, uint32_t& produced) {
    inflater_.next_out = out;
    inflater_.avail_out = room;
    const int rc = inflate(&inflater_, Z_SYNC_FLUSH);
    produced = room - inflater_.avail_out;
    if (rc == Z_STREAM_END) {
        // Ending before the promised size is caught by the next read.
        return produced > 0;
    }
    // Z_OK may come with nothing produced; ReadSelf rejects that, so truncated data cannot make
    // its loop spin.
    return rc == Z_OK || (rc == Z_BUF_ERROR && produced > 0);
}

} // namespace ziparchive
