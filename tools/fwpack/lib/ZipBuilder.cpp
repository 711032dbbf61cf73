#include "tools/fwpack/lib/ZipBuilder.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "archive/ZipDirectoryEnd.h"
#include "archive/ZipMemoryStream.h"
#include "archive/ZipTraditionalCipher.h"
#include "platform/LittleEndian.h"

namespace fwpack {

namespace {

// A growing in-memory file for minizip's zip writer, which writes headers,
// then seeks back to fill in sizes and CRCs.
class MemorySink {
public:
    std::vector<uint8_t> bytes;

    void Fill(zlib_filefunc64_def& functions) {
        functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
        functions.zread_file = [](voidpf opaque, voidpf, void* buffer, uLong size) -> uLong {
            return static_cast<MemorySink*>(opaque)->Read(buffer, size);
        };
        functions.zwrite_file = [](voidpf opaque, voidpf, const void* buffer, uLong size) -> uLong {
            return static_cast<MemorySink*>(opaque)->Write(buffer, size);
        };
        functions.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T {
            return static_cast<MemorySink*>(opaque)->position_;
        };
        functions.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
            return static_cast<MemorySink*>(opaque)->Seek(offset, origin);
        };
        functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
        functions.zerror_file = [](voidpf, voidpf) -> int { return 0; };
        functions.opaque = this;
    }

private:
    uLong Read(void* buffer, uLong size) {
        if (position_ >= bytes.size()) {
            return 0;
        }
        const uLong count = std::min<uLong>(size, bytes.size() - position_);
        std::memcpy(buffer, bytes.data() + position_, count);
        position_ += count;
        return count;
    }
    uLong Write(const void* buffer, uLong size) {
        if (bytes.size() < position_ + size) {
            bytes.resize(position_ + size);
        }
        std::memcpy(bytes.data() + position_, buffer, size);
        position_ += size;
        return size;
    }
    long Seek(ZPOS64_T offset, int origin) {
        uint64_t from = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
            from = position_;
        } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
            from = bytes.size();
        }
        position_ = from + offset;
        return 0;
    }

    uint64_t position_ = 0;
};

bool IsDirectoryName(const std::string& name) {
    return !name.empty() && name.back() == '/';
}

uint32_t DefaultAttributes(const ZipInput& input) {
    const bool directory = IsDirectoryName(input.name);
    if (input.host == ZipHost::Unix) {
        return (directory ? 040755u : 0100644u) << 16 | (directory ? 0x10u : 0u);
    }
    return directory ? 0x10u : 0x20u;
}

// Bytes judged at a time when deciding where deflate blocks end.
constexpr size_t kJudgedPiece = 4096;

// True when a piece's bytes are spread so evenly that coding them one by one
// would save almost nothing (random-looking or already compressed data): an
// order-0 estimate of at least 7.75 bits a byte.
bool LooksIncompressible(const uint8_t* piece, size_t size) {
    std::array<uint32_t, 256> counts{};
    for (size_t i = 0; i < size; ++i) {
        ++counts[piece[i]];
    }
    double bits = 0;
    for (const uint32_t count : counts) {
        if (count != 0) {
            bits += count * std::log2(static_cast<double>(size) / count);
        }
    }
    return bits >= 7.75 * static_cast<double>(size);
}

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// Raw deflate of `data` (no zlib header), as a zip entry holds it. A block
// ends wherever the data turns from compressible to incompressible or back,
// so that zlib, which chooses per block, stores the incompressible stretches:
// the device then copies them instead of decoding them literal by literal.
// The archive hardly changes in size (a block header more at each turn; a
// stored stretch is no larger than its coded form).
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw BuildError("deflate could not start");
    }
    const std::unique_ptr<z_stream, DeflateEnd> owner(&stream);
    std::vector<uint8_t> out;
    const auto feed = [&](const uint8_t* from, size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(from);
        stream.avail_in = static_cast<uInt>(size);
        int rc = Z_OK;
        do {
            std::array<uint8_t, 16384> chunk;
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&stream, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw BuildError("deflate failed");
            }
            out.insert(out.end(), chunk.data(), stream.next_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    // A last piece shorter than a whole one goes with the piece before it.
    const size_t pieces = std::max<size_t>(1, data.size() / kJudgedPiece);
    bool incompressible = LooksIncompressible(data.data(), std::min(data.size(), kJudgedPiece));
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t begin = piece * kJudgedPiece;
        const bool last = piece + 1 == pieces;
        const size_t end = last ? data.size() : begin + kJudgedPiece;
        int flush = Z_FINISH;
        if (!last) {
            const bool next = LooksIncompressible(data.data() + end, kJudgedPiece);
            flush = next != incompressible ? Z_BLOCK : Z_NO_FLUSH;
            incompressible = next;
        }
        feed(data.data() + begin, end - begin, flush);
    }
    return out;
}

// Encrypts `payload` with the empty password behind a 12-byte header whose
// last byte is the check byte (the high byte of `checkCrc`). The header's other
// bytes come from the CRC, so the output is deterministic.
std::vector<uint8_t> EncryptWithEmptyPassword(const std::vector<uint8_t>& payload,
                                              uint32_t checkCrc) {
    std::vector<uint8_t> out(ZipTraditionalCipher::kHeaderSize);
    uint32_t seed = checkCrc ^ 0x9E3779B9u;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 24);
    }
    out.back() = static_cast<uint8_t>(checkCrc >> 24);
    out.insert(out.end(), payload.begin(), payload.end());
    ZipTraditionalCipher("").Encrypt(out.data(), out.size());
    return out;
}

// The largest entry the builder writes: a header's 32-bit size of 0xFFFFFFFF
// stands for a zip64 size, which the builder does not write, and the device's
// zip reader keeps 32-bit sizes. A larger entry is refused here; zlib's CRC and
// minizip's write would otherwise see its size cut to 32 bits.
constexpr uint64_t kLargestEntryBytes = 0xFFFFFFFE;

void CheckEntrySize(const ZipInput& input) {
    if (uint64_t{input.data.size()} > kLargestEntryBytes) {
        throw BuildError("zip entry '" + input.name + "' has " + std::to_string(input.data.size()) +
                         " bytes; the device's zip reader takes entries of at most " +
                         std::to_string(kLargestEntryBytes) + " bytes (32-bit sizes)");
    }
}

// minizip's writer stores 0xFFFF as the entry count of an archive of 65,535
// entries or more, and adds the zip64 end records only to an archive beyond
// 4 GiB: a reader that trusts the count without a zip64 record then reads
// 65,535 entries of 65,536 or more. Such an archive gets the zip64 end record
// and its locator before the end record, as the zip format defines them, and
// the end record's count of 0xFFFF then says "see the zip64 record".
void AddZip64EndRecords(std::vector<uint8_t>& zip, uint64_t entries) {
    using namespace zipformat;
    using platform::ReadLe32;
    using platform::WriteLe16;
    using platform::WriteLe32;
    if (entries < kEndEntriesInZip64 || zip.size() < kEndSize + kZip64LocatorSize) {
        return;
    }
    const size_t endAt = zip.size() - kEndSize; // minizip writes no archive comment
    if (ReadLe32(zip.data() + endAt - kZip64LocatorSize) == kZip64LocatorSignature) {
        return; // minizip wrote them itself
    }
    const uint32_t directorySize = ReadLe32(zip.data() + endAt + kEndDirectorySizeAt);
    const uint32_t directoryOffset = ReadLe32(zip.data() + endAt + kEndDirectoryOffsetAt);
    const auto writeLe64 = [](uint8_t* at, uint64_t value) {
        WriteLe32(at, static_cast<uint32_t>(value));
        WriteLe32(at + 4, static_cast<uint32_t>(value >> 32));
    };

    std::vector<uint8_t> records(kZip64EndSize + kZip64LocatorSize + kEndSize, 0);
    uint8_t* const zip64End = records.data();
    WriteLe32(zip64End, kZip64EndSignature);
    writeLe64(zip64End + kZip64EndRecordSizeAt, kZip64EndSize - kZip64EndVersionMadeByAt);
    WriteLe16(zip64End + kZip64EndVersionMadeByAt, kZip64Version);
    WriteLe16(zip64End + kZip64EndVersionNeededAt, kZip64Version);
    writeLe64(zip64End + kZip64EndDiskEntriesAt, entries);
    writeLe64(zip64End + kZip64EndEntriesAt, entries);
    writeLe64(zip64End + kZip64EndDirectorySizeAt, directorySize);
    writeLe64(zip64End + kZip64EndDirectoryOffsetAt, directoryOffset);

    uint8_t* const locator = zip64End + kZip64EndSize;
    WriteLe32(locator, kZip64LocatorSignature);
    writeLe64(locator + kZip64LocatorEndOffsetAt, endAt); // the zip64 record goes where the end was
    WriteLe32(locator + kZip64LocatorDisksAt, 1);

    uint8_t* const end = locator + kZip64LocatorSize;
    WriteLe32(end, kEndSignature);
    WriteLe16(end + kEndDiskEntriesAt, kEndEntriesInZip64);
    WriteLe16(end + kEndEntriesAt, kEndEntriesInZip64);
    WriteLe32(end + kEndDirectorySizeAt, directorySize);
    WriteLe32(end + kEndDirectoryOffsetAt, directoryOffset);

    zip.resize(endAt);
    zip.insert(zip.end(), records.begin(), records.end());
}

void AddEntry(zipFile zip, const ZipInput& input) {
    CheckEntrySize(input);
    zip_fileinfo info{};
    info.dosDate = ToDosStamp(input.time);
    info.external_fa = input.externalAttributes.value_or(DefaultAttributes(input));
    const uint32_t dataCrc =
        static_cast<uint32_t>(crc32(0, input.data.data(), static_cast<uInt>(input.data.size())));
    const uint32_t crc = input.crcOverride.value_or(dataCrc);
    const int method = input.method == ZipMethod::Deflated ? Z_DEFLATED : 0;
    // Deflated entries and those with a chosen CRC or encryption are written
    // raw: their bytes are prepared here and minizip only frames them.
    const bool raw = input.crcOverride.has_value() || input.encrypt || method == Z_DEFLATED;
    const int versionMadeBy = (static_cast<int>(input.host) << 8) | 20;
    const int flagBase = input.encrypt ? 0x0001 : 0;
    const auto* localExtra = input.localExtra.empty() ? nullptr : input.localExtra.data();
    const auto* centralExtra = input.centralExtra.empty() ? nullptr : input.centralExtra.data();
    const int rc = zipOpenNewFileInZip4_64(
        zip, input.name.c_str(), &info, localExtra, static_cast<uInt>(input.localExtra.size()),
        centralExtra, static_cast<uInt>(input.centralExtra.size()), nullptr, method,
        Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
        versionMadeBy, flagBase, 0);
    if (rc != ZIP_OK) {
        throw BuildError("cannot add zip entry '" + input.name + "'");
    }
    std::vector<uint8_t> payload;
    if (raw) {
        payload = method == Z_DEFLATED ? DeflateRaw(input.data) : input.data;
        if (input.encrypt) {
            payload = EncryptWithEmptyPassword(payload, input.encryptionCheckCrc.value_or(crc));
        }
    }
    const std::vector<uint8_t>& data = raw ? payload : input.data;
    if (!data.empty() &&
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
        throw BuildError("cannot write zip entry '" + input.name + "'");
    }
    const int closed =
        raw ? zipCloseFileInZipRaw64(zip, input.data.size(), crc) : zipCloseFileInZip(zip);
    if (closed != ZIP_OK) {
        throw BuildError("cannot finish zip entry '" + input.name + "'");
    }
}

} // namespace

uint32_t ToDosStamp(const DosDateTime& time) {
    if (time.year < 1980 || time.year > 2107 || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > 31 || time.hour > 23 || time.minute > 59 || time.second > 59) {
        throw BuildError("entry time cannot be stored as a DOS time stamp");
    }
    const uint32_t date = (uint32_t{time.year} - 1980) << 9 | uint32_t{time.month} << 5 | time.day;
    const uint32_t clock = uint32_t{time.hour} << 11 | uint32_t{time.minute} << 5 | time.second / 2;
    return date << 16 | clock;
}

DosDateTime DosTimeFromUnix(int64_t seconds) {
    // The civil calendar in UTC (std::chrono's, the same on every system).
    using namespace std::chrono;
    if (seconds < kFirstDosUnixTime || seconds > kLastDosUnixTime) {
        throw BuildError("entry time cannot be stored as a DOS time stamp");
    }
    const sys_seconds instant{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss clock{instant - day};
    if (int{date.year()} < 0 || int{date.year()} > 65535) {
        throw BuildError("entry time cannot be stored as a DOS time stamp");
    }
    DosDateTime time;
    time.year = static_cast<uint16_t>(int{date.year()});
    time.month = static_cast<uint16_t>(unsigned{date.month()});
    time.day = static_cast<uint16_t>(unsigned{date.day()});
    time.hour = static_cast<uint16_t>(clock.hours().count());
    time.minute = static_cast<uint16_t>(clock.minutes().count());
    time.second = static_cast<uint16_t>(clock.seconds().count());
    ToDosStamp(time); // throws for years a DOS stamp cannot hold
    return time;
}

ZipMethod BestMethod(const std::vector<uint8_t>& data) {
    return !data.empty() && DeflateRaw(data).size() < data.size() ? ZipMethod::Deflated
                                                                  : ZipMethod::Stored;
}

std::vector<uint8_t> ExtendedTimeBlock(int32_t modificationSeconds) {
    const auto value = static_cast<uint32_t>(modificationSeconds);
    return {0x55,
            0x54,
            5,
            0,
            0x01,
            static_cast<uint8_t>(value),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> ExtraBlock(uint16_t id, uint16_t size, uint8_t fill) {
    std::vector<uint8_t> block{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    block.resize(4 + size_t{size}, fill);
    return block;
}

std::vector<uint8_t> BuildZip(const std::vector<ZipInput>& entries) {
    MemorySink sink;
    zlib_filefunc64_def functions{};
    sink.Fill(functions);
    zipFile zip = zipOpen2_64(&sink, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) {
        throw BuildError("cannot start a zip archive");
    }
    try {
        for (const ZipInput& entry : entries) {
            AddEntry(zip, entry);
        }
    } catch (...) {
        zipClose(zip, nullptr);
        throw;
    }
    if (zipClose(zip, nullptr) != ZIP_OK) {
        throw BuildError("cannot finish the zip archive");
    }
    AddZip64EndRecords(sink.bytes, entries.size());
    return std::move(sink.bytes);
}

std::optional<EntryDataSpan> FindEntryData(const std::vector<uint8_t>& zip,
                                           const std::string& name) {
    ZipMemoryStream stream(zip.data(), static_cast<uint32_t>(zip.size()));
    zlib_filefunc64_def functions{};
    stream.FillFileFunctions(functions);
    unzFile file = unzOpen2_64(&stream, &functions);
    if (!file) {
        return std::nullopt;
    }
    std::optional<EntryDataSpan> span;
    unz_file_info64 info{};
    if (unzLocateFile(file, name.c_str(), 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile2(file, nullptr, nullptr, 1) == UNZ_OK) {
        span = EntryDataSpan{unzGetCurrentFileZStreamPos64(file), info.compressed_size};
        unzCloseCurrentFile(file);
    }
    unzClose(file);
    return span;
}

} // namespace fwpack
