// The zip reader over arbitrary bytes: open, the summary, every entry's record,
// finding each entry by its name both ways, and every entry extracted into
// memory in pieces, as the update steps read their archives.
#include <cstdint>
#include <vector>

#include "archive/ZipArchive.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Bounds per input, so that a small archive that claims huge entries (or
// inflates to a great deal) costs little.
constexpr int32_t kMaxEntries = 256;
constexpr uint32_t kPieceBytes = 0x4000;
constexpr uint64_t kMaxExtractedBytes = 4u << 20;

size_t NameLength(const ZipEntry& entry) {
    size_t length = 0;
    while (length < static_cast<size_t>(kZipMaxPath) && entry.name[length] != 0) {
        ++length;
    }
    return length;
}

// Reads entry `index` piece by piece until it ends, fails or the budget is
// spent; true when it ended soundly.
bool Extract(ZipArchive* archive, int32_t index, std::vector<uint8_t>& piece, uint64_t& budget) {
    for (;;) {
        const ZipStatus status =
            ZipArchive::ExtractToMemory(archive, index, piece.data(), kPieceBytes);
        if (status != ZipStatus::More) {
            QXFUZZ_CHECK(status == ZipStatus::Ok || status == ZipStatus::InflateFailed ||
                         status == ZipStatus::BadPassword || status == ZipStatus::BadArguments);
            return status == ZipStatus::Ok;
        }
        if (budget < kPieceBytes) {
            return false; // the next record read closes the entry
        }
        budget -= kPieceBytes;
    }
}

// An entry that extracts soundly in pieces holds exactly the bytes its record
// gives: it extracts whole into a buffer of that size, and a buffer one byte
// short is a piece with more to come.
void CheckWholeEntry(ZipArchive* archive, int32_t index, uint32_t size) {
    std::vector<uint8_t> whole(size + 1);
    QXFUZZ_CHECK(ZipArchive::ExtractToMemory(archive, index, whole.data(), size) == ZipStatus::Ok);
    QXFUZZ_CHECK(ZipArchive::ExtractToMemory(archive, index, whole.data(), size + 1) ==
                 ZipStatus::Ok);
    if (size > 0) {
        QXFUZZ_CHECK(ZipArchive::ExtractToMemory(archive, index, whole.data(), size - 1) ==
                     ZipStatus::More);
        ZipEntry record;
        static_cast<void>(ZipArchive::GetEntry(archive, index, &record)); // closes the open entry
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    const ZipArchivePtr archive(
        ZipArchive::OpenFromMemory(data, static_cast<uint32_t>(size), nullptr));
    if (!archive) {
        return 0;
    }
    ZipEntry summary;
    QXFUZZ_CHECK(ZipArchive::GetEntry(archive.get(), -1, &summary) == ZipStatus::Ok);
    QXFUZZ_CHECK(summary.index >= 0);
    const int32_t count = summary.index < kMaxEntries ? summary.index : kMaxEntries;

    std::vector<uint8_t> piece(kPieceBytes);
    uint64_t budget = kMaxExtractedBytes;
    for (int32_t i = 0; i < count; ++i) {
        ZipEntry entry;
        if (ZipArchive::GetEntry(archive.get(), i, &entry) != ZipStatus::Ok) {
            continue;
        }
        QXFUZZ_CHECK(entry.index == i);
        QXFUZZ_CHECK(NameLength(entry) < static_cast<size_t>(kZipMaxPath));
        // A record's name leads nowhere outside the base folder.
        QXFUZZ_CHECK(entry.name[0] != u'\\' && entry.name[0] != u'/');

        for (const bool ignoreCase : {false, true}) {
            int32_t found = -2;
            ZipEntry byName;
            const ZipStatus status =
                ZipArchive::FindEntry(archive.get(), entry.name, ignoreCase, &found, &byName);
            QXFUZZ_CHECK(status == ZipStatus::Ok || status == ZipStatus::NotFound ||
                         status == ZipStatus::BadLocalHeader || status == ZipStatus::ReadFailed ||
                         status == ZipStatus::InflateFailed);
            QXFUZZ_CHECK(found >= -1 && found < summary.index);
        }
        if (Extract(archive.get(), i, piece, budget) && entry.uncompressedSize <= budget) {
            budget -= entry.uncompressedSize;
            CheckWholeEntry(archive.get(), i, entry.uncompressedSize);
        }
    }
    // Out-of-range requests are refused, never read.
    ZipEntry none;
    QXFUZZ_CHECK(ZipArchive::GetEntry(archive.get(), summary.index, &none) ==
                 ZipStatus::BadArguments);
    QXFUZZ_CHECK(ZipArchive::ExtractToMemory(archive.get(), summary.index, piece.data(),
                                             kPieceBytes) == ZipStatus::BadArguments);
    return 0;
}
