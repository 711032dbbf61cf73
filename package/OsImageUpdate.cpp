#include "package/OsImageUpdate.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "archive/CCeFile.h"
#include "archive/ZipArchive.h"
#include "flash/FlashMap.h"
#include "flash/ProgressSegment.h"
#include "flash/RegionProgrammer.h"
#include "flash/UpgraderFiles.h"
#include "package/PackageHeader.h"
#include "package/PackageTrust.h"
#include "package/UpgradeContext.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Types.h"

namespace {

constexpr FlashTargetEntry kFlashTargets[] = {
    {FLASH_TARGET_NAND, u"FLASH DATA/NAND.NB0", kNandStagingPath,
     u"DeleteFile Failed : NAND.nb0 : %d\r\n", ImageUse::Ignored},
    {FLASH_TARGET_MBOOT, u"FLASH DATA/MBOOT.NB0", kMbootStagingPath,
     u"DeleteFile Failed : Mboot.nb0 : %d\r\n", ImageUse::Programmed},
    {FLASH_TARGET_NK, u"FLASH DATA/NK.NB0", kNkStagingPath, u"DeleteFile Failed : NK.nb0 : %d\r\n",
     ImageUse::Programmed},
    {FLASH_TARGET_BOOTLOGO, u"FLASH DATA/BOOTLOGO.BIN", kBootLogoStagingPath,
     u"DeleteFile Failed : bootlogo.bin : %d\r\n", ImageUse::Programmed},
    {FLASH_TARGET_EMERGENCY, u"FLASH DATA/EMERGENCY.BIN", kEmergencyStagingPath,
     u"DeleteFile Failed : emergency.bin : %d\r\n", ImageUse::Programmed},
};

static_assert(std::ranges::all_of(kFlashTargets, [](const FlashTargetEntry& entry) {
    return std::u16string_view(entry.archiveEntry).starts_with(kOsEntryFolder);
}));

constexpr uint32_t kChunkBytes = 0x4000;
constexpr size_t kNameUnits = 1024;

// Closes a platform file handle when the scope ends.
class HandleCloser {
public:
    explicit HandleCloser(platform::Handle handle) : handle_(handle) {}
    ~HandleCloser() { Close(); }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    bool Close() {
        const bool closed = platform::CloseHandle(handle_);
        handle_ = nullptr;
        return closed;
    }

private:
    platform::Handle handle_;
};

// The OS archive as stored, loaded only when the package really holds the bytes
// its header gives; null otherwise. The package is closed either way.
std::unique_ptr<uint8_t[]> LoadOsArchive(CCeFile& package, const PackageHeader& header) {
    FileCloser closer(package);
    const uint64_t offset = header.FlashArchiveOffset();
    const uint64_t size = header.FlashArchiveSize();
    if (!PackageHoldsArchive(package, offset, size)) {
        return nullptr;
    }
    const auto length = static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[std::max<uint32_t>(length, 1)]);
    if (data == nullptr || !package.Seek(static_cast<int32_t>(offset), 0) ||
        static_cast<uint32_t>(package.Read(data.get(), 1, static_cast<int32_t>(length))) !=
            length) {
        return nullptr;
    }
    return data;
}

// One run of staging: the chunk buffer, the progress over all entries and the
// targets found so far.
struct Staging {
    UpgradeContext& context;
    std::unique_ptr<uint8_t[]> chunk;
    uint64_t total = 0;
    uint64_t done = 0;
    uint32_t targets = 0;

    void Add(uint32_t bytes) {
        done += bytes;
        context.ReportProgress(SegmentPercent(context.progressStart, context.progressEnd,
                                              std::min(done, total), total),
                               true);
    }
};

// Extracts entry `index` piece by piece into its open staging file. False on any
// extraction or write error, so that no partial image reaches the flash.
bool ExtractEntry(ZipArchive* archive, int32_t index, uint32_t entrySize, platform::Handle file,
                  Staging& staging) {
    uint8_t* const chunk = staging.chunk.get();
    uint32_t entryDone = 0;
    for (;;) {
        const ZipStatus status = ZipArchive::ExtractToMemory(archive, index, chunk, kChunkBytes);
        uint32_t piece = 0;
        if (status == ZipStatus::More) {
            piece = kChunkBytes;
        } else if (status == ZipStatus::Ok) {
            // The last piece: what the entry record says is left, which must fit the chunk.
            if (entryDone > entrySize || entrySize - entryDone > kChunkBytes) {
                return false;
            }
            piece = entrySize - entryDone;
        } else {
            return false;
        }
        uint32_t written = 0;
        if (piece > 0 && (!platform::WriteFile(file, chunk, piece, &written) || written != piece)) {
            const uint32_t error = platform::GetLastError();
            if (error == platform::kErrorDiskFull) {
                platform::DebugPrintf(u"Staging failed : the flash file system is full\r\n");
            } else {
                platform::DebugPrintf(u"Staging failed : write error %d\r\n", error);
            }
            return false;
        }
        entryDone += piece;
        staging.Add(piece);
        if (status == ZipStatus::Ok) {
            return true;
        }
    }
}

// Stages entry `index` and adds its target. False when the entry names no known
// image or cannot be staged completely.
bool StageEntry(ZipArchive* archive, int32_t index, Staging& staging) {
    ZipEntry entry{};
    if (ZipArchive::GetEntry(archive, index, &entry) != ZipStatus::Ok) {
        return false;
    }
    const FlashTargetEntry* target = FlashTargetMatching(platform::WideView(entry.name));
    if (target == nullptr) {
        return false;
    }
    staging.targets |= target->target;
    const platform::Handle file =
        platform::CreateFileForWrite(target->stagingPath, platform::kFileAttributeNormal);
    if (!platform::IsOpenHandle(file)) {
        return false;
    }
    HandleCloser closer(file);
    return ExtractEntry(archive, index, entry.uncompressedSize, file, staging) && closer.Close();
}

// Every entry of the archive into its staging file; false at the first that fails.
bool StageArchive(Staging& staging, const uint8_t* data, uint32_t length) {
    const ZipArchivePtr archive(ZipArchive::OpenFromMemory(data, length, nullptr));
    ZipEntry summary{};
    static_cast<void>(ZipArchive::GetEntry(archive.get(), -1, &summary)); // none: no entries
    const int32_t count = archive != nullptr ? summary.index : 0;
    platform::DebugPrintf(u"numentries = %d\r\n", count);
    if (count <= 0) {
        return false;
    }
    uint32_t seen = 0;
    for (int32_t i = 0; i < count; ++i) {
        ZipEntry entry{}; // one that cannot be read stays nameless and matches no image
        static_cast<void>(ZipArchive::GetEntry(archive.get(), i, &entry));
        staging.total += entry.uncompressedSize;
        // Two entries of one image in different letter case would leave the
        // later one on the flash whichever was meant: nothing is staged.
        const FlashTargetEntry* target = FlashTargetMatching(platform::WideView(entry.name));
        if (target != nullptr && (seen & target->target) != 0) {
            platform::DebugPrintf(u"Two entries for one image : %s\r\n", entry.name);
            return false;
        }
        seen |= target != nullptr ? target->target : 0;
    }
    platform::DebugPrintf(u"Image TotalSize : %d\r\n", static_cast<uint32_t>(staging.total));
    staging.chunk.reset(new (std::nothrow) uint8_t[kChunkBytes]);
    if (staging.chunk == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!StageEntry(archive.get(), i, staging)) {
            return false;
        }
    }
    return true;
}

// Removes the staging files that exist (an earlier run's, or this run's after a
// failure), so that none keeps the file system full; only a file that stays
// is logged.
void RemoveLeftStagingFiles() {
    for (const FlashTargetEntry& target : kFlashTargets) {
        if (platform::GetFileAttributes(target.stagingPath) == platform::kInvalidFileAttributes) {
            continue;
        }
        platform::SetFileAttributes(target.stagingPath, platform::kFileAttributeArchive);
        if (!platform::DeleteFile(target.stagingPath)) {
            platform::DebugPrintf(target.deleteFailedFormat, platform::GetLastError());
        }
    }
}

// Removes all five staging files, whether or not this run wrote them.
void DeleteStagingFiles() {
    for (const FlashTargetEntry& target : kFlashTargets) {
        platform::SetFileAttributes(target.stagingPath, platform::kFileAttributeArchive);
        if (!platform::DeleteFile(target.stagingPath)) {
            platform::DebugPrintf(target.deleteFailedFormat, platform::GetLastError());
        }
    }
}

} // namespace

std::span<const FlashTargetEntry> FlashTargets() {
    return kFlashTargets;
}

const FlashTargetEntry* FlashTargetForEntry(const char16_t* upperCaseName) {
    if (upperCaseName == nullptr) {
        return nullptr;
    }
    const std::u16string_view name(upperCaseName);
    for (const FlashTargetEntry& target : kFlashTargets) {
        if (name == target.archiveEntry) {
            return &target;
        }
    }
    return nullptr;
}

const FlashTargetEntry* FlashTargetMatching(std::u16string_view entryName) {
    // Longer than any archive entry of the table: such a name matches none.
    std::array<char16_t, kNameUnits> name{};
    if (entryName.size() >= name.size()) {
        return nullptr;
    }
    std::copy(entryName.begin(), entryName.end(), name.begin());
    ToUpperAscii(name.data(), name.data());
    return FlashTargetForEntry(name.data());
}

const FlashTargetEntry* FlashTargetForBit(uint32_t target) {
    const auto found = std::ranges::find(kFlashTargets, target, &FlashTargetEntry::target);
    return found != std::end(kFlashTargets) ? &*found : nullptr;
}

std::u16string_view FlashTargetImageName(const FlashTargetEntry& entry) {
    return std::u16string_view(entry.archiveEntry).substr(std::size(kOsEntryFolder) - 1);
}

std::vector<const FlashRegion*> FlashTargetRegions(const FlashTargetEntry& entry) {
    std::vector<const FlashRegion*> regions;
    for (const FlashRegion& region : FlashMap()) {
        if (region.source != nullptr &&
            std::u16string_view(region.source) == std::u16string_view(entry.stagingPath)) {
            regions.push_back(&region);
        }
    }
    return regions;
}

int32_t ToUpperAscii(const char16_t* source, char16_t* destination) {
    for (; *source != 0; ++source, ++destination) {
        const char16_t c = *source;
        *destination = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    }
    return 1;
}

int32_t UpdateOsImages(UpgradeContext& context) {
    // What a cut or a failed run left would take room from this one.
    RemoveLeftStagingFiles();
    // Without the folder the staging files cannot be made: that step says so.
    static_cast<void>(MakeUpgraderFolder());
    CCeFile package;
    if (!package.Open(kPackagePath, u"rb")) {
        context.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    const auto length = static_cast<uint32_t>(context.header.FlashArchiveSize());
    platform::DebugPrintf(u"Flash Size : %d\r\n", length);

    std::unique_ptr<uint8_t[]> archiveData = LoadOsArchive(package, context.header);
    if (archiveData == nullptr) {
        context.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    if (!AcceptLoadedArchive(context, PackagePart::OsArchive, {archiveData.get(), length})) {
        return 0;
    }
    Staging staging{context, nullptr};
    if (!StageArchive(staging, archiveData.get(), length)) {
        archiveData.reset();
        RemoveLeftStagingFiles();
        context.ShowFailure(MessageText::UpgradeFileNotExist);
        return 0;
    }
    staging.chunk.reset();
    const int32_t result = ProgramFlashTargets(context, staging.targets);
    archiveData.reset();
    DeleteStagingFiles();
    return result;
}
