// The zip archive reader over minizip. minizip walks the central directory,
// checks local headers and inflates; this layer turns its results into fixed
// records with wide, sanitised names and into the reader's statuses, and moves
// the data to files (through the platform layer) or into the caller's memory.
#include "archive/ZipArchive.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ZipCrc32.h"
#include "archive/ZipMemoryStream.h"
#include "archive/ZipTraditionalCipher.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kTransferBufferSize = 0x4000;
constexpr uint32_t kEncryptedInputSize = 0x4000;
constexpr uint32_t kEncryptionHeaderSize = ZipTraditionalCipher::kHeaderSize;
// Longest stored name read from the central directory, without its terminator.
constexpr uint32_t kStoredNameMax = kZipMaxPath - 1;
// minizip never finds a name of this many bytes or more.
constexpr size_t kLocateNameLimit = 256;
// One library read never asks for more than this, so its int result cannot overflow.
constexpr uint32_t kMaxReadPerCall = 1u << 30;

constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodDeflated = 8;
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagDataDescriptor = 0x0008;

constexpr uint16_t kExtraIdExtendedTime = 0x5455; // "UT"
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// A path is absolute when it starts at the root or names a drive ("C:...").
bool IsAbsolutePath(std::u16string_view path) {
    return (!path.empty() && IsSeparator(path[0])) || (path.size() > 1 && path[1] == u':');
}

bool FitsPath(size_t length) {
    return length < static_cast<size_t>(kZipMaxPath);
}

uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int32_t ReadLe32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

uint32_t Saturate32(ZPOS64_T value) {
    return static_cast<uint32_t>(std::min<ZPOS64_T>(value, std::numeric_limits<uint32_t>::max()));
}

// --- Entry records -------------------------------------------------------------

// Drops what could lead an extracted path out of the base folder: drive
// prefixes, a leading separator and everything up to a ".." segment, repeated
// until none applies. Inner separators stay as stored.
void SanitiseName(std::u16string& name) {
    for (bool changed = true; changed;) {
        changed = false;
        if (name.size() >= 2 && name[1] == u':') {
            name.erase(0, 2);
            changed = true;
            continue;
        }
        if (!name.empty() && IsSeparator(name[0])) {
            name.erase(0, 1);
            changed = true;
            continue;
        }
        for (size_t at = name.find(u".."); at != std::u16string::npos;
             at = name.find(u"..", at + 1)) {
            const bool starts = at == 0 || IsSeparator(name[at - 1]);
            const size_t after = at + 2;
            const bool ends = after == name.size() || IsSeparator(name[after]);
            if (starts && ends) {
                name.erase(0, std::min(after + 1, name.size()));
                changed = true;
                break;
            }
        }
    }
}

// The stored name (at most 259 bytes) as UTF-16, bad sequences as U+FFFD, then
// sanitised. UTF-16 never needs more units than UTF-8 has bytes, so the name
// always fits the record.
std::u16string RecordName(const char* stored) {
    std::u16string name =
        platform::Utf8ToUtf16(std::string_view(stored, strnlen(stored, kStoredNameMax)));
    SanitiseName(name);
    return name;
}

// Hosts whose external attributes are DOS attribute bits: MS-DOS, Windows NTFS,
// VFAT and the old Macintosh writers that used the DOS form.
bool IsDosAttributeHost(uint32_t host) {
    return host == 0 || host == 7 || host == 11 || host == 14;
}

uint32_t RecordAttributes(uint32_t versionMadeBy, uint32_t external) {
    const uint32_t host = (versionMadeBy >> 8) & 0xFF;
    if (IsDosAttributeHost(host)) {
        return external & (platform::kFileAttributeReadOnly | platform::kFileAttributeHidden |
                           platform::kFileAttributeSystem | platform::kFileAttributeDirectory |
                           platform::kFileAttributeArchive);
    }
    // A Unix mode in the high 16 bits: S_IFDIR and the owner's write permission.
    constexpr uint32_t kUnixDirectory = 0x40000000;
    constexpr uint32_t kUnixOwnerWrite = 0x00800000;
    uint32_t attributes = platform::kFileAttributeArchive;
    if (external & kUnixDirectory) {
        attributes |= platform::kFileAttributeDirectory;
    }
    if (!(external & kUnixOwnerWrite)) {
        attributes |= platform::kFileAttributeReadOnly;
    }
    return attributes;
}

// The DOS stamp is local time; the record holds UTC. An impossible date (month
// 0, say) leaves the times at zero.
void ApplyDosTime(uint32_t dosDateTime, ZipEntry& record) {
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xFFFF;
    platform::SystemTime calendar;
    calendar.year = static_cast<uint16_t>(1980 + (date >> 9));
    calendar.month = static_cast<uint16_t>((date >> 5) & 0x0F);
    calendar.day = static_cast<uint16_t>(date & 0x1F);
    calendar.hour = static_cast<uint16_t>(time >> 11);
    calendar.minute = static_cast<uint16_t>((time >> 5) & 0x3F);
    calendar.second = static_cast<uint16_t>(2 * (time & 0x1F));
    platform::FileTime local;
    platform::FileTime utc;
    if (platform::SystemTimeToFileTime(calendar, local) &&
        platform::LocalFileTimeToFileTime(local, utc)) {
        record.accessTime = utc;
        record.creationTime = utc;
        record.modificationTime = utc;
    }
}

platform::FileTime UnixSecondsToFileTime(int32_t seconds) {
    const int64_t units = int64_t{seconds} * static_cast<int64_t>(kFileTimeUnitsPerSecond);
    return platform::ToFileTime(kUnixEpochAsFileTime + static_cast<uint64_t>(units));
}

// The first "UT" block of the local extra field replaces the times it carries.
// Every read stays inside both the field and the block's own size.
void ApplyExtendedTimestamps(std::span<const uint8_t> extra, ZipEntry& record) {
    size_t at = 0;
    while (extra.size() >= 5 && at <= extra.size() - 5) {
        const uint16_t id = ReadLe16(extra.data() + at);
        const uint16_t size = ReadLe16(extra.data() + at + 2);
        if (id != kExtraIdExtendedTime) {
            at += 4 + size_t{size};
            continue;
        }
        const size_t blockEnd = std::min(extra.size(), at + 4 + size_t{size});
        const uint8_t flags = extra[at + 4];
        platform::FileTime* const targets[] = {&record.modificationTime, &record.accessTime,
                                               &record.creationTime};
        size_t value = at + 5;
        for (int bit = 0; bit < 3; ++bit) {
            if (!(flags & (1u << bit))) {
                continue;
            }
            if (value + 4 > blockEnd) {
                break;
            }
            *targets[bit] = UnixSecondsToFileTime(ReadLe32(extra.data() + value));
            value += 4;
        }
        return;
    }
}

// minizip takes an end record found at offset 0 for none found, so it cannot
// open an archive that is nothing but its end record (22 bytes and a comment).
// Such an archive is sound and holds no entries.
bool IsBareEndRecord(const uint8_t* data, uint32_t length) {
    constexpr uint32_t kEndRecordSize = 22;
    if (length < kEndRecordSize || ReadLe32(data) != 0x06054b50) {
        return false;
    }
    for (uint32_t at = 4; at < 20; ++at) {
        if (data[at] != 0) {
            return false; // disks, entry counts, directory size and offset are all 0
        }
    }
    return ReadLe16(data + 20) == length - kEndRecordSize;
}

// --- Reading an entry's data -----------------------------------------------------

ZipStatus OpenStatus(int rc) {
    return rc == UNZ_BADZIPFILE || rc == UNZ_PARAMERROR ? ZipStatus::BadLocalHeader
                                                        : ZipStatus::InflateFailed;
}

// The library's current entry opened for reading its uncompressed bytes, with
// the end of the entry and its CRC-32 checked. Plain deflated entries are
// inflated here straight from the archive's bytes (no copy through the library,
// and a faster CRC-32 than the library's); stored ones are read by minizip;
// encrypted ones are read raw, decrypted and inflated here. Not movable: the
// inflate state points back at its stream.
class EntryReader {
public:
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader() {
        if (inflating_) {
            inflateEnd(&inflater_);
        }
        if (libraryOpen_) {
            unzCloseCurrentFile(file_);
        }
    }

    // `archive`: the bytes the library reads, where a plain entry's data lies.
    static ZipStatus Open(unzFile file, std::span<const uint8_t> archive,
                          std::unique_ptr<EntryReader>& out) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return ZipStatus::BadLocalHeader;
        }
        if (info.compression_method != kMethodStored &&
            info.compression_method != kMethodDeflated) {
            return ZipStatus::BadLocalHeader;
        }
        auto reader = std::unique_ptr<EntryReader>(new EntryReader(file, info));
        const ZipStatus status = reader->encrypted_  ? reader->OpenEncrypted()
                                 : reader->deflated_ ? reader->OpenDirect(archive)
                                                     : reader->OpenPlain();
        if (status == ZipStatus::Ok) {
            out = std::move(reader);
        }
        return status;
    }

    // Fills `buffer` up to `size` bytes unless the entry ends first. False when
    // reading or inflating failed or the data ended before the entry did.
    bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) {
        got = 0;
        if (checkFailed_) {
            return false;
        }
        return SelfRead() ? ReadSelf(buffer, size, got) : ReadPlain(buffer, size, got);
    }

    bool AtEnd() const { return SelfRead() ? delivered_ == expectedSize_ : unzeof(file_) == 1; }
    // The encryption check byte did not match the empty password.
    bool CheckFailed() const { return checkFailed_; }

    // Closes the entry in the library. At the end of the entry: false when the
    // data does not match its CRC-32.
    bool Finish() {
        const bool atEnd = AtEnd();
        int rc = UNZ_OK;
        if (libraryOpen_) {
            rc = unzCloseCurrentFile(file_);
            libraryOpen_ = false;
        }
        if (!atEnd) {
            return true;
        }
        return SelfRead() ? crc_ == expectedCrc_ : rc != UNZ_CRCERROR;
    }

private:
    // Entries this reader inflates or decrypts itself, checking the CRC-32 too.
    bool SelfRead() const { return encrypted_ || direct_; }

    EntryReader(unzFile file, const unz_file_info64& info)
        : file_(file), encrypted_((info.flag & kFlagEncrypted) != 0),
          deflated_(info.compression_method == kMethodDeflated),
          expectedSize_(info.uncompressed_size), expectedCrc_(info.crc), info_(info) {}

    ZipStatus OpenPlain() {
        const int rc = unzOpenCurrentFile(file_);
        if (rc != UNZ_OK) {
            return OpenStatus(rc);
        }
        libraryOpen_ = true;
        return ZipStatus::Ok;
    }

    bool ReadPlain(uint8_t* buffer, uint32_t size, uint32_t& got) {
        while (got < size && !AtEnd()) {
            const int rc =
                unzReadCurrentFile(file_, buffer + got, std::min(size - got, kMaxReadPerCall));
            if (rc <= 0) {
                return false; // an error, or no more data before the entry's end
            }
            got += static_cast<uint32_t>(rc);
        }
        return true;
    }

    // Opened raw in the library, which checks the local header; the compressed
    // bytes are then taken in place, never beyond the archive or the entry's
    // compressed size.
    ZipStatus OpenDirect(std::span<const uint8_t> archive) {
        const int rc = unzOpenCurrentFile2(file_, nullptr, nullptr, 1);
        if (rc != UNZ_OK) {
            return OpenStatus(rc);
        }
        libraryOpen_ = true;
        direct_ = true;
        const uint64_t dataAt =
            std::min<uint64_t>(unzGetCurrentFileZStreamPos64(file_), archive.size());
        const uint64_t available =
            std::min<uint64_t>(info_.compressed_size, archive.size() - dataAt);
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) {
            return ZipStatus::InflateFailed;
        }
        inflating_ = true;
        inflater_.next_in = const_cast<Bytef*>(archive.data() + dataAt);
        inflater_.avail_in = static_cast<uInt>(available); // the archive's length is 32-bit
        return ZipStatus::Ok;
    }

    ZipStatus OpenEncrypted() {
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
        cipher_.Decrypt(header, sizeof(header));
        // The check byte: the CRC's high byte, or the DOS time's high byte when
        // the CRC follows the data.
        const auto expected =
            static_cast<uint8_t>((info_.flag & kFlagDataDescriptor) ? (info_.dosDate >> 8) & 0xFF
                                                                    : (info_.crc >> 24) & 0xFF);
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

    // Raw, still encrypted bytes from the library, decrypted in place.
    bool ReadRaw(uint8_t* buffer, uint32_t size, uint32_t& got) {
        const int rc = unzReadCurrentFile(file_, buffer, size);
        if (rc < 0) {
            return false;
        }
        got = static_cast<uint32_t>(rc);
        cipher_.Decrypt(buffer, got);
        return true;
    }

    bool ReadSelf(uint8_t* buffer, uint32_t size, uint32_t& got) {
        while (got < size && !AtEnd()) {
            const auto room = static_cast<uint32_t>(
                std::min<uint64_t>({size - got, expectedSize_ - delivered_, kMaxReadPerCall}));
            uint32_t produced = 0;
            if (!(direct_     ? Inflate(buffer + got, room, produced)
                  : deflated_ ? InflateSome(buffer + got, room, produced)
                              : ReadRaw(buffer + got, room, produced)) ||
                produced == 0) {
                return false;
            }
            crc_ = ZipCrc32(crc_, buffer + got, produced);
            got += produced;
            delivered_ += produced;
        }
        return true;
    }

    bool InflateSome(uint8_t* out, uint32_t room, uint32_t& produced) {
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

    // Inflates what input the stream holds into `out`.
    bool Inflate(uint8_t* out, uint32_t room, uint32_t& produced) {
        inflater_.next_out = out;
        inflater_.avail_out = room;
        const int rc = inflate(&inflater_, Z_SYNC_FLUSH);
        produced = room - inflater_.avail_out;
        if (rc == Z_STREAM_END) {
            // Ending before the promised size is caught by the next read.
            return produced > 0;
        }
        return rc == Z_OK || (rc == Z_BUF_ERROR && produced > 0);
    }

    unzFile file_;
    bool encrypted_;
    bool deflated_;
    ZPOS64_T expectedSize_;
    uint32_t expectedCrc_;
    unz_file_info64 info_;
    bool libraryOpen_ = false;
    bool direct_ = false;
    bool checkFailed_ = false;
    ZipTraditionalCipher cipher_{""};
    bool inflating_ = false;
    z_stream inflater_{};
    std::vector<uint8_t> input_;
    ZPOS64_T delivered_ = 0;
    uint32_t crc_ = 0;
};

} // namespace

// --- The handle ------------------------------------------------------------------

struct ZipArchive::State {
    State(const void* data, uint32_t length) : stream(data, length) {}
    ~State() {
        openReader.reset(); // the entry closes before the archive
        if (file) {
            unzClose(file);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ZipMemoryStream stream; // minizip holds its address: the state never moves
    unzFile file = nullptr;
    int32_t entryCount = 0;
    int32_t currentEntry = -1; // the library's current entry; -1 when unknown
    int32_t openEntry = -1;    // the entry open for memory extraction
    std::unique_ptr<EntryReader> openReader;
    ZipEntry cachedRecord;
    int32_t cachedIndex = -1;
    std::unique_ptr<uint8_t[]> transferBuffer;
    std::u16string baseDirectory = u"\\";

    void CloseOpenEntry() {
        openReader.reset();
        openEntry = -1;
    }
    std::span<const uint8_t> Bytes() const { return {stream.Data(), stream.Length()}; }
    // Ok when the local header's name equals the directory's; InflateFailed
    // when the library runs out of memory opening the entry; else BadLocalHeader.
    ZipStatus CheckLocalName();

    // Moves the library to entry `index`: forward from where it stands, or from
    // the first entry for a lower index.
    bool PositionOn(int32_t index) {
        if (currentEntry < 0 || index < currentEntry) {
            if (unzGoToFirstFile(file) != UNZ_OK) {
                currentEntry = -1;
                return false;
            }
            currentEntry = 0;
        }
        while (currentEntry < index) {
            if (unzGoToNextFile(file) != UNZ_OK) {
                currentEntry = -1;
                return false;
            }
            ++currentEntry;
        }
        return true;
    }

    ZipStatus BuildRecord(ZipEntry& record);
    int32_t Locate(const std::string& wanted, bool ignoreCase);
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

namespace {

// Memory exhaustion anywhere in an operation becomes a status, never a crash.
template <typename Operation> ZipStatus Guarded(ZipStatus onNoMemory, Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    }
}

} // namespace

// The local header's name equals the directory's (the library compares only
// their lengths). A damaged name in either copy would otherwise install an
// entry under a name its writer never gave. The local name lies just before the
// local extra field, which precedes the entry's data.
ZipStatus ZipArchive::State::CheckLocalName() {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ZipStatus::BadLocalHeader;
    }
    std::vector<char> name(info.size_filename + 1);
    if (unzGetCurrentFileInfo64(file, nullptr, name.data(), static_cast<uLong>(name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ZipStatus::BadLocalHeader;
    }
    const int rc = unzOpenCurrentFile2(file, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return rc == UNZ_INTERNALERROR ? ZipStatus::InflateFailed : ZipStatus::BadLocalHeader;
    }
    const int extraSize = unzGetLocalExtrafield(file, nullptr, 0);
    const uint64_t dataAt = unzGetCurrentFileZStreamPos64(file);
    unzCloseCurrentFile(file);
    const uint64_t before = uint64_t{info.size_filename} + static_cast<uint64_t>(extraSize);
    if (extraSize < 0 || dataAt < before || dataAt > stream.Length()) {
        return ZipStatus::BadLocalHeader;
    }
    const uint8_t* localName = stream.Data() + (dataAt - before);
    const bool agree = std::equal(localName, localName + info.size_filename, name.begin(),
                                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return agree ? ZipStatus::Ok : ZipStatus::BadLocalHeader;
}

// The record of the library's current entry, checked against its local header.
ZipStatus ZipArchive::State::BuildRecord(ZipEntry& record) {
    unz_file_info64 info{};
    char storedName[kStoredNameMax + 1] = {};
    if (unzGetCurrentFileInfo64(file, &info, storedName, kStoredNameMax, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return ZipStatus::BadLocalHeader;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        return ZipStatus::BadLocalHeader;
    }
    // Opening raw makes minizip compare the local header with the directory
    // without starting to inflate; it also gives the local extra field.
    const int rc = unzOpenCurrentFile2(file, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return rc == UNZ_INTERNALERROR ? ZipStatus::InflateFailed : ZipStatus::BadLocalHeader;
    }
    std::vector<uint8_t> extra;
    const int extraSize = unzGetLocalExtrafield(file, nullptr, 0);
    bool extraRead = extraSize >= 0;
    if (extraRead && extraSize > 0) {
        extra.resize(static_cast<size_t>(extraSize));
        extraRead = unzGetLocalExtrafield(file, extra.data(), static_cast<unsigned>(extraSize)) ==
                    extraSize;
    }
    unzCloseCurrentFile(file);
    if (!extraRead) {
        return ZipStatus::ReadFailed;
    }
    if (const ZipStatus nameStatus = CheckLocalName(); nameStatus != ZipStatus::Ok) {
        return nameStatus;
    }

    ZipEntry built;
    built.index = currentEntry;
    const std::u16string name = RecordName(storedName);
    std::copy(name.begin(), name.end(), built.name);
    built.name[name.size()] = 0;
    built.attributes = RecordAttributes(static_cast<uint32_t>(info.version),
                                        static_cast<uint32_t>(info.external_fa));
    built.compressedSize = Saturate32(info.compressed_size);
    built.uncompressedSize = Saturate32(info.uncompressed_size);
    ApplyDosTime(static_cast<uint32_t>(info.dosDate), built);
    ApplyExtendedTimestamps(extra, built);

    cachedRecord = built;
    cachedIndex = built.index;
    record = built;
    return ZipStatus::Ok;
}

// The first entry whose stored name equals `wanted` (ASCII letters folded when
// asked), -1 when none does; the library then stays on its entry. The names
// are compared in buffers terminated here: unzLocateFile leaves its buffer
// unterminated for stored names of 256 bytes and more.
int32_t ZipArchive::State::Locate(const std::string& wanted, bool ignoreCase) {
    if (wanted.size() >= kLocateNameLimit || entryCount == 0) {
        return -1;
    }
    unz64_file_pos saved{};
    const bool haveSaved = unzGetFilePos64(file, &saved) == UNZ_OK;
    const int32_t savedEntry = currentEntry;
    const auto fold = [ignoreCase](char c) {
        return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    };
    int rc = unzGoToFirstFile(file);
    for (int32_t number = 0; rc == UNZ_OK && number < entryCount; ++number) {
        char stored[kLocateNameLimit + 1] = {};
        if (unzGetCurrentFileInfo64(file, nullptr, stored, kLocateNameLimit, nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            break;
        }
        const std::string_view name(stored, strnlen(stored, kLocateNameLimit));
        if (name.size() == wanted.size() &&
            std::equal(name.begin(), name.end(), wanted.begin(),
                       [&](char a, char b) { return fold(a) == fold(b); })) {
            currentEntry = number;
            return number;
        }
        rc = unzGoToNextFile(file);
    }
    if (haveSaved && unzGoToFilePos64(file, &saved) == UNZ_OK) {
        currentEntry = savedEntry;
    } else {
        currentEntry = -1;
    }
    return -1;
}

ZipArchive* ZipArchive::OpenFromMemory(const void* data, uint32_t length,
                                       const char* /*password*/) {
    // Entries are always opened with the empty password; the argument is unused.
    if (data == nullptr || length == 0) {
        return nullptr;
    }
    try {
        auto state = std::make_unique<State>(data, length);
        if (IsBareEndRecord(static_cast<const uint8_t*>(data), length)) {
            return new ZipArchive(std::move(state)); // no library handle: no entries
        }
        zlib_filefunc64_def functions{};
        state->stream.FillFileFunctions(functions);
        state->file = unzOpen2_64(&state->stream, &functions);
        if (!state->file) {
            return nullptr;
        }
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(state->file, &global) != UNZ_OK) {
            return nullptr;
        }
        state->entryCount = static_cast<int32_t>(
            std::min<ZPOS64_T>(global.number_entry, std::numeric_limits<int32_t>::max()));
        // minizip opens an archive whose first directory record is broken;
        // such a directory is not an archive.
        if (state->entryCount > 0) {
            if (unzGoToFirstFile(state->file) != UNZ_OK) {
                return nullptr;
            }
            state->currentEntry = 0;
        }
        return new ZipArchive(std::move(state));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ZipStatus ZipArchive::GetEntry(ZipArchive* archive, int32_t index, ZipEntry* entry) {
    if (entry) {
        entry->index = 0;
        entry->name[0] = 0;
        entry->uncompressedSize = 0;
    }
    if (!archive || !entry) {
        return ZipStatus::BadArguments;
    }
    State& state = *archive->state_;
    if (index < -1 || index >= state.entryCount) {
        return ZipStatus::BadArguments;
    }
    state.CloseOpenEntry();
    if (index != -1 && index == state.cachedIndex) {
        *entry = state.cachedRecord;
        return ZipStatus::Ok;
    }
    if (index == -1) {
        *entry = ZipEntry{};
        entry->index = state.entryCount;
        return ZipStatus::Ok;
    }
    return Guarded(ZipStatus::InflateFailed, [&] {
        if (!state.PositionOn(index)) {
            return ZipStatus::BadLocalHeader;
        }
        return state.BuildRecord(*entry);
    });
}

ZipStatus ZipArchive::FindEntry(ZipArchive* archive, const char16_t* name, bool ignoreCase,
                                int32_t* index, ZipEntry* entry) {
    if (!archive || !name) {
        return ZipStatus::BadArguments;
    }
    State& state = *archive->state_;
    return Guarded(ZipStatus::InflateFailed, [&] {
        const int32_t found =
            state.Locate(platform::Utf16ToUtf8(platform::WideView(name)), ignoreCase);
        if (found < 0) {
            if (index) {
                *index = -1;
            }
            if (entry) {
                *entry = ZipEntry{};
                entry->index = -1;
            }
            return ZipStatus::NotFound;
        }
        state.CloseOpenEntry();
        if (index) {
            *index = found;
        }
        return entry ? GetEntry(archive, found, entry) : ZipStatus::Ok;
    });
}

ZipStatus ZipArchive::SetBaseDirectory(ZipArchive* archive, const char16_t* path) {
    if (!archive) {
        return ZipStatus::BadArguments;
    }
    return Guarded(ZipStatus::CannotOpen, [&] {
        std::u16string base(path ? platform::WideView(path) : std::u16string_view());
        if (base.empty() || !IsSeparator(base.back())) {
            base.push_back(u'\\');
        }
        if (!FitsPath(base.size())) {
            return ZipStatus::CannotOpen; // the previous base stays
        }
        archive->state_->baseDirectory = std::move(base);
        return ZipStatus::Ok;
    });
}

namespace {

// Creates `path` (and its parents first) below `base`; the whole joined path
// has been checked to fit.
void CreateChainBelow(std::u16string_view base, std::u16string_view path) {
    if (path.empty()) {
        return;
    }
    const size_t last = path.find_last_of(u"\\/");
    if (last != std::u16string_view::npos && last > 0) {
        CreateChainBelow(base, path.substr(0, last));
    }
    std::u16string joined(base);
    joined.append(path);
    if (platform::GetFileAttributes(joined.c_str()) == platform::kInvalidFileAttributes) {
        platform::CreateDirectory(joined.c_str());
    }
}

// Copies the open entry into `file` through `buffer`.
ZipStatus CopyEntryToFile(EntryReader& reader, platform::Handle file, uint8_t* buffer,
                          const ZipEntry& record) {
    if (reader.CheckFailed()) {
        return ZipStatus::BadPassword;
    }
    for (;;) {
        uint32_t got = 0;
        const bool readOk = reader.Read(buffer, kTransferBufferSize, got);
        if (got > 0) {
            uint32_t written = 0;
            if (!platform::WriteFile(file, buffer, got, &written) || written != got) {
                return ZipStatus::WriteFailed;
            }
        }
        if (!readOk) {
            return ZipStatus::InflateFailed;
        }
        if (reader.AtEnd()) {
            // Only data that matches its CRC-32 counts as extracted.
            if (!reader.Finish()) {
                return ZipStatus::InflateFailed;
            }
            platform::SetFileTime(file, &record.creationTime, &record.accessTime,
                                  &record.modificationTime);
            return ZipStatus::Ok;
        }
    }
}

} // namespace

void CreateDirectoryChain(const char16_t* base, const char16_t* path) {
    try {
        const std::u16string_view baseView =
            base ? platform::WideView(base) : std::u16string_view();
        const std::u16string_view pathView =
            path ? platform::WideView(path) : std::u16string_view();
        // Longer paths cannot exist on the device; nothing of them is created.
        if (!FitsPath(baseView.size() + pathView.size())) {
            return;
        }
        if (base && platform::GetFileAttributes(base) == platform::kInvalidFileAttributes) {
            platform::CreateDirectory(base);
        }
        CreateChainBelow(baseView, pathView);
    } catch (const std::bad_alloc&) {
        // Creation failures are not reported here; they show when the file is created.
    }
}

ZipStatus ZipArchive::ExtractToFile(ZipArchive* archive, int32_t index, const char16_t* target) {
    if (!archive) {
        return ZipStatus::BadArguments;
    }
    State& state = *archive->state_;
    state.CloseOpenEntry();
    if (index < 0 || index >= state.entryCount || !target) {
        return ZipStatus::BadArguments;
    }
    return Guarded(ZipStatus::CannotOpen, [&] {
        if (!state.PositionOn(index)) {
            return ZipStatus::BadLocalHeader;
        }
        ZipEntry record;
        const ZipStatus recordStatus = GetEntry(archive, index, &record);
        if (recordStatus != ZipStatus::Ok) {
            return recordStatus;
        }
        const std::u16string_view targetView = platform::WideView(target);
        const std::u16string& base = state.baseDirectory;

        if (record.attributes & platform::kFileAttributeDirectory) {
            // A folder's name ends in a separator. The directory attribute on a
            // name without one contradicts the name (a damaged record): taking it
            // would put a folder where the writer stored a file.
            const std::u16string_view name = platform::WideView(record.name);
            if (name.empty() || (name.back() != u'/' && name.back() != u'\\')) {
                return ZipStatus::BadLocalHeader;
            }
            const bool absolute = IsAbsolutePath(targetView);
            if (!FitsPath((absolute ? 0 : base.size()) + targetView.size())) {
                return ZipStatus::CannotOpen;
            }
            CreateDirectoryChain(absolute ? nullptr : base.c_str(), target);
            return ZipStatus::Ok;
        }

        const size_t split = targetView.find_last_of(u"\\/");
        const std::u16string directory(split == std::u16string_view::npos
                                           ? std::u16string_view()
                                           : targetView.substr(0, split + 1));
        const bool absolute = IsAbsolutePath(directory);
        const std::u16string fullPath =
            (absolute ? std::u16string() : base) + std::u16string(targetView);
        if (!FitsPath(fullPath.size())) {
            return ZipStatus::CannotOpen;
        }
        if (!state.transferBuffer) {
            state.transferBuffer = std::make_unique<uint8_t[]>(kTransferBufferSize);
        }
        CreateDirectoryChain(absolute ? nullptr : base.c_str(), directory.c_str());

        const platform::Handle file =
            platform::CreateFileForWrite(fullPath.c_str(), record.attributes);
        if (!platform::IsOpenHandle(file)) {
            return ZipStatus::CannotOpen;
        }
        const platform::UniqueHandle closer(file);
        std::unique_ptr<EntryReader> reader;
        const ZipStatus openStatus = EntryReader::Open(state.file, state.Bytes(), reader);
        if (openStatus != ZipStatus::Ok) {
            return openStatus;
        }
        return CopyEntryToFile(*reader, file, state.transferBuffer.get(), record);
    });
}

ZipStatus ZipArchive::ExtractToMemory(ZipArchive* archive, int32_t index, void* buffer,
                                      uint32_t length) {
    if (!archive) {
        return ZipStatus::BadArguments;
    }
    State& state = *archive->state_;
    if (!buffer && length > 0) {
        return ZipStatus::BadArguments;
    }
    return Guarded(ZipStatus::InflateFailed, [&] {
        if (index != state.openEntry || !state.openReader) {
            state.CloseOpenEntry();
            if (index < 0 || index >= state.entryCount) {
                return ZipStatus::BadArguments;
            }
            if (!state.PositionOn(index) || state.CheckLocalName() != ZipStatus::Ok ||
                EntryReader::Open(state.file, state.Bytes(), state.openReader) != ZipStatus::Ok) {
                state.CloseOpenEntry();
                return ZipStatus::InflateFailed;
            }
            state.openEntry = index;
        }
        EntryReader& reader = *state.openReader;
        if (reader.CheckFailed()) {
            state.CloseOpenEntry();
            return ZipStatus::BadPassword;
        }
        uint32_t got = 0;
        const bool readOk = reader.Read(static_cast<uint8_t*>(buffer), length, got);
        if (readOk && reader.AtEnd()) {
            // The last piece: the entry is complete only when its CRC-32 matches.
            const bool sound = reader.Finish();
            state.CloseOpenEntry();
            return sound ? ZipStatus::Ok : ZipStatus::InflateFailed;
        }
        if (readOk && got > 0 && got == length) {
            return ZipStatus::More;
        }
        // A failure, or data that ended early: a partly filled buffer is never
        // passed off as a full piece.
        state.CloseOpenEntry();
        return ZipStatus::InflateFailed;
    });
}

ZipStatus ZipArchive::Close(ZipArchive* archive) {
    if (!archive) {
        return ZipStatus::BadArguments;
    }
    delete archive;
    return ZipStatus::Ok;
}
