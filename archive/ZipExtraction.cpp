// Extraction of an entry: into a file below the base folder (folders made as
// needed, the file's attributes from the record) or into the caller's memory in
// pieces.
#include "archive/ZipArchive.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "archive/ZipArchiveState.h"
#include "archive/ZipInternal.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Types.h"

using namespace ziparchive;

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
        if (!state.cachedNameIsUtf8) {
            return ZipStatus::CannotOpen; // no file under a name its writer never gave
        }
        const std::u16string_view targetView = platform::WideView(target);
        const std::u16string& base = state.baseDirectory;

        if (record.attributes & platform::kFileAttributeDirectory) {
            // A folder's name ends in a separator. The directory attribute on a
            // name without one contradicts the name (a damaged record): taking it
            // would put a folder where the writer stored a file.
            const std::u16string_view name = ZipEntryName(record);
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
            // An entry whose record was built had its local name checked then
            // (the archive's bytes stay as they are).
            const bool nameChecked = index == state.cachedIndex;
            if (!state.PositionOn(index) ||
                (!nameChecked && state.CheckLocalName() != ZipStatus::Ok) ||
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
