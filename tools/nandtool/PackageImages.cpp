#include "tools/nandtool/PackageImages.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "archive/ZipArchive.h"
#include "flash/FlashMap.h"
#include "package/OsImageUpdate.h"
#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "tools/common/PackageFile.h"

namespace nandtool {

namespace {

// ExtractEntry's length checks are measured against this size too, so another value would change
// which entries count as extractable.
constexpr uint32_t kChunkBytes = 0x4000;

// The entry's name for messages (the record holds at most kZipMaxPath units),
// quoted, control characters escaped.
std::string EntryName(const ZipEntry& entry) {
    size_t length = 0;
    while (length < kZipMaxPath && entry.name[length] != 0) {
        ++length;
    }
    return "\"" +
           platform::Utf16ToUtf8(
               platform::EscapeControlCharacters(std::u16string_view(entry.name, length))) +
           "\"";
}

// The entry in 16 KiB pieces as the staging step takes them, keeping at most
// `keep` of its first bytes (what its region can hold): the memory stays
// bounded whatever size the entry claims. False when the reader reports an
// error (the upgrader then stops the OS update).
bool ExtractEntry(ZipArchive* archive, int32_t index, uint32_t size, uint64_t keep,
                  std::vector<uint8_t>& out) {
    std::array<uint8_t, kChunkBytes> chunk;
    out.clear();
    // Counts every byte unpacked, including those dropped beyond `keep`, because the checks
    // compare it with the declared size and not with what was stored.
    uint64_t delivered = 0;
    const auto append = [&](size_t count) {
        // Takes what still fits. With keep = 20000 the first piece gives 16384 bytes, the second
        // 3616 and later ones none. The inner min keeps the subtraction from wrapping.
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>(count, keep - std::min<uint64_t>(keep, out.size())));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(take));
        delivered += count;
    };
    for (;;) {
        const ZipStatus status =
            ZipArchive::ExtractToMemory(archive, index, chunk.data(), kChunkBytes);
        if (status == ZipStatus::More) {
            // More data than the entry declares: the staging step gives up there too.
            if (size - std::min<uint64_t>(size, delivered) < kChunkBytes) {
                return false;
            }
            append(kChunkBytes);
            continue;
        }
        // The reader returns a status and no count, so the last piece's length is what the
        // declared size leaves. A size of 40000 is two full pieces and then 7232 bytes. A
        // remainder of more than one piece means the data ended too early.
        if (status != ZipStatus::Ok || delivered > size || size - delivered > kChunkBytes) {
            return false;
        }
        append(static_cast<size_t>(size - delivered));
        return true;
    }
}

// How much of a target's image the flash can hold: its region's length (both
// OS slots have one; the boot page step takes nothing from NAND.NB0 beyond its
// first page).
uint64_t RegionBytes(const FlashTargetEntry& target) {
    uint64_t bytes = 0;
    for (const FlashRegion* region : FlashTargetRegions(target)) {
        bytes = std::max<uint64_t>(bytes, region->length);
    }
    return bytes;
}

} // namespace

std::string TargetImageName(uint32_t target) {
    const FlashTargetEntry* entry = FlashTargetForBit(target);
    return entry != nullptr ? platform::Utf16ToUtf8(FlashTargetImageName(*entry)) : "?";
}

platform::ErrorOr<PackageImages> ReadPackageImages(const std::filesystem::path& package) {
    PackageImages result;
    platform::ErrorOr<std::unique_ptr<tools::PackageFile>> opened =
        tools::PackageFile::Open(package);
    if (!opened) {
        return opened.Error();
    }
    const std::unique_ptr<tools::PackageFile> file = opened.Release();
    PackageHeader header;
    if (file->Size() < PackageHeader::kSize) {
        return platform::Error("the package " + package.string() +
                               " is shorter than its 78-byte header");
    }
    if (!file->Read(0, header.bytes)) {
        return platform::Error("cannot read the package " + package.string() + ": " +
                               file->Error());
    }
    if (!header.MagicValid()) {
        return platform::Error("the package " + package.string() + " does not start with \"" +
                               kPackageMagic + "\"");
    }
    if ((ComputeUpdateKind(header) & kUpdateKindOs) == 0) {
        return platform::Error(
            "the package " + package.string() +
            " carries no OS archive: an upgrade with it leaves the raw flash alone");
    }
    const uint64_t offset = header.FlashArchiveOffset();
    const uint64_t size = header.FlashArchiveSize();
    const std::string where = "the package's OS archive (offset " + std::to_string(offset) + ", " +
                              std::to_string(size) + " bytes)";
    if (!ArchiveAddressable(offset, size)) {
        return platform::Error(where + " ends beyond byte " +
                               std::to_string(kAddressablePackageBytes) +
                               ", the last the device addresses");
    }
    if (size > file->Size() || offset > file->Size() - size) {
        return platform::Error(where + " runs past the end of the file");
    }
    std::vector<uint8_t> archiveBytes(static_cast<size_t>(size));
    if (!file->Read(offset, archiveBytes)) {
        return platform::Error("cannot read " + where + ": " + file->Error());
    }
    // As the device does: the archive is taken to start with "PK".
    for (size_t i = 0; i < 2 && i < archiveBytes.size(); ++i) {
        archiveBytes[i] = static_cast<uint8_t>("PK"[i]);
    }

    const ZipArchivePtr archive(ZipArchive::OpenFromMemory(
        archiveBytes.data(), static_cast<uint32_t>(archiveBytes.size()), nullptr));
    ZipEntry summary{};
    static_cast<void>(ZipArchive::GetEntry(archive.get(), -1, &summary)); // none: no entries
    const int32_t count = archive != nullptr ? summary.index : 0;
    if (count <= 0) {
        return platform::Error("the package's OS archive does not open or holds no entries");
    }
    for (int32_t i = 0; i < count; ++i) {
        ZipEntry entry{};
        if (ZipArchive::GetEntry(archive.get(), i, &entry) != ZipStatus::Ok) {
            result.refusals.push_back("OS archive entry " + std::to_string(i) + " cannot be read");
            break;
        }
        // Matched as the staging step matches it.
        const FlashTargetEntry* target = FlashTargetMatching(platform::WideView(entry.name));
        if (target == nullptr) {
            result.refusals.push_back("OS archive entry " + EntryName(entry) +
                                      " is no flash image: the upgrader stops there");
            break;
        }
        if (result.targets & target->target) {
            result.refusals.push_back("OS archive entry " + EntryName(entry) +
                                      " is a second entry for " + TargetImageName(target->target) +
                                      ": the upgrader stages nothing");
            break;
        }
        std::vector<uint8_t> data;
        bool extracted = false;
        try {
            extracted =
                ExtractEntry(archive.get(), i, entry.uncompressedSize, RegionBytes(*target), data);
        } catch (const std::bad_alloc&) {
            return platform::Error("OS archive entry " + EntryName(entry) +
                                   " is too large to hold");
        }
        if (!extracted) {
            result.refusals.push_back("OS archive entry " + EntryName(entry) +
                                      " cannot be extracted: the upgrader stops there");
            break;
        }
        result.targets |= target->target;
        result.images[target->target] = std::move(data);
        result.sizes[target->target] = entry.uncompressedSize;
    }
    return result;
}

} // namespace nandtool
