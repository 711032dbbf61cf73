// The zip reader over minizip: opening an archive held in memory, entry
// records and finding entries by name. minizip walks the central directory,
// checks local headers and inflates; this layer turns its results into fixed
// records with wide, sanitised names and into the reader's statuses. Reading an
// entry is in ZipEntryReader, extraction in ZipExtraction.cpp.
#include "archive/ZipArchive.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ZipArchiveState.h"
#include "archive/ZipDirectoryEnd.h"
#include "archive/ZipEntryRecord.h"
#include "archive/ZipInternal.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"

using namespace ziparchive;

namespace {

using platform::ReadLe16;
using platform::ReadLe32;

// minizip takes an end record found at offset 0 for none found, so it cannot
// open an archive that is nothing but its end record (22 bytes and a comment).
// Such an archive is sound and holds no entries.
bool IsBareEndRecord(const uint8_t* data, uint32_t length) {
    using namespace zipformat;
    if (length < kEndSize || ReadLe32(data) != kEndSignature) {
        return false;
    }
    for (uint32_t at = kEndDiskAt; at < kEndCommentLengthAt; ++at) {
        if (data[at] != 0) {
            return false; // disks, entry counts, directory size and offset are all 0
        }
    }
    return ReadLe16(data + kEndCommentLengthAt) == length - kEndSize;
}

// The local header's name equals the directory's (the library compares only
// their lengths). A damaged name in either copy would otherwise install an
// entry under a name its writer never gave. The local name lies just before the
// local extra field (`extraSize` bytes), which precedes the entry's data at
// `dataAt`.
bool LocalNameAgrees(std::span<const uint8_t> bytes, std::string_view name, int extraSize,
                     uint64_t dataAt) {
    const uint64_t before = uint64_t{name.size()} + static_cast<uint64_t>(extraSize);
    if (extraSize < 0 || dataAt < before || dataAt > bytes.size()) {
        return false;
    }
    const uint8_t* localName = bytes.data() + (dataAt - before);
    return std::equal(localName, localName + name.size(), name.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

} // namespace

bool ZipStoredNameIsUtf8(std::string_view stored) {
    // Every byte that is no UTF-8 becomes U+FFFD, which does not convert back to it.
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(stored)) == stored;
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::~ZipArchive() = default;

// The directory's records, walked as the library walks them, are the ones its
// end records count and fill the size they declare, no more and no fewer. A
// writer whose 16-bit count wrapped or stuck at 65,535 leaves entries past the
// count that every reader trusting the count would leave out; a count above
// what the directory holds names entries that are not there. Either archive is
// damaged, not a shorter one. The walk stops where the declared directory
// ends, so a count far beyond it costs no more than the directory's size.
bool ZipArchive::State::DirectoryHoldsItsCount() {
    const std::optional<ZipDirectoryEnd> end = FindZipDirectoryEnd(Bytes());
    unz_global_info64 global{};
    // The declaration found here is the one the library opened by.
    if (!end || unzGetGlobalInfo64(file, &global) != UNZ_OK ||
        global.number_entry != end->entries) {
        return false;
    }
    if (end->entries == 0) {
        return end->directorySize == 0;
    }
    const uint64_t directoryEnd = end->directoryOffset + end->directorySize;
    if (unzGoToFirstFile(file) != UNZ_OK || unzGetOffset64(file) != end->directoryOffset) {
        return false;
    }
    for (uint64_t reached = 1; reached < end->entries; ++reached) {
        if (unzGoToNextFile(file) != UNZ_OK || unzGetOffset64(file) >= directoryEnd) {
            return false;
        }
    }
    unz_file_info64 last{};
    if (unzGetCurrentFileInfo64(file, &last, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    return unzGetOffset64(file) + zipformat::kCentralHeaderSize + last.size_filename +
               last.size_file_extra + last.size_file_comment ==
           directoryEnd;
}

ZipStatus ZipArchive::State::CheckLocalName() {
    // The name in one reading when it fits the buffer, else read again whole.
    unz_file_info64 info{};
    char stored[kStoredNameMax + 1] = {};
    if (unzGetCurrentFileInfo64(file, &info, stored, kStoredNameMax, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return ZipStatus::BadLocalHeader;
    }
    std::vector<char> longName;
    if (info.size_filename > kStoredNameMax) {
        longName.resize(info.size_filename + 1);
        if (unzGetCurrentFileInfo64(file, nullptr, longName.data(),
                                    static_cast<uLong>(longName.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            return ZipStatus::BadLocalHeader;
        }
    }
    const char* const name = longName.empty() ? stored : longName.data();
    const int rc = unzOpenCurrentFile2(file, nullptr, nullptr, 1);
    if (rc != UNZ_OK) {
        return rc == UNZ_INTERNALERROR ? ZipStatus::InflateFailed : ZipStatus::BadLocalHeader;
    }
    const int extraSize = unzGetLocalExtrafield(file, nullptr, 0);
    const uint64_t dataAt = unzGetCurrentFileZStreamPos64(file);
    unzCloseCurrentFile(file);
    return LocalNameAgrees(Bytes(), std::string_view(name, info.size_filename), extraSize, dataAt)
               ? ZipStatus::Ok
               : ZipStatus::BadLocalHeader;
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
    const uint64_t dataAt = unzGetCurrentFileZStreamPos64(file);
    unzCloseCurrentFile(file);
    if (!extraRead) {
        return ZipStatus::ReadFailed;
    }
    // A name that fitted is checked from this reading; a longer one is read whole.
    if (info.size_filename <= kStoredNameMax) {
        if (!LocalNameAgrees(Bytes(), std::string_view(storedName, info.size_filename), extraSize,
                             dataAt)) {
            return ZipStatus::BadLocalHeader;
        }
    } else if (const ZipStatus nameStatus = CheckLocalName(); nameStatus != ZipStatus::Ok) {
        return nameStatus;
    }

    ZipEntry built;
    built.index = currentEntry;
    built.nameCut = info.size_filename > kStoredNameMax;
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
    cachedNameIsUtf8 =
        ZipStoredNameIsUtf8(std::string_view(storedName, strnlen(storedName, kStoredNameMax)));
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
        // minizip opens an archive whose first directory record is broken, or
        // whose directory holds more or fewer entries than counted; such a
        // directory is not an archive.
        if (!state->DirectoryHoldsItsCount()) {
            return nullptr;
        }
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

ZipStatus ZipArchive::Close(ZipArchive* archive) {
    if (!archive) {
        return ZipStatus::BadArguments;
    }
    delete archive;
    return ZipStatus::Ok;
}
