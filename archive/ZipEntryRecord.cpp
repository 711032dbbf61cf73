#include "archive/ZipEntryRecord.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/ZipInternal.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace ziparchive {

namespace {

using platform::ReadLe16;
using platform::ReadLe32;

constexpr uint16_t kExtraIdExtendedTime = 0x5455; // "UT"
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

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

// Hosts whose external attributes are DOS attribute bits: MS-DOS, Windows NTFS,
// VFAT and the old Macintosh writers that used the DOS form.
bool IsDosAttributeHost(uint32_t host) {
    return host == 0 || host == 7 || host == 11 || host == 14;
}

platform::FileTime UnixSecondsToFileTime(int32_t seconds) {
    const int64_t units = int64_t{seconds} * static_cast<int64_t>(kFileTimeUnitsPerSecond);
    return platform::ToFileTime(kUnixEpochAsFileTime + static_cast<uint64_t>(units));
}

} // namespace

// The stored name (at most 259 bytes) as UTF-16, bad sequences as U+FFFD, then
// sanitised. UTF-16 never needs more units than UTF-8 has bytes, so the name
// always fits the record.
std::u16string RecordName(const char* stored) {
    std::u16string name =
        platform::Utf8ToUtf16(std::string_view(stored, strnlen(stored, kStoredNameMax)));
    SanitiseName(name);
    return name;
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
            *targets[bit] =
                UnixSecondsToFileTime(static_cast<int32_t>(ReadLe32(extra.data() + value)));
            value += 4;
        }
        return;
    }
}

} // namespace ziparchive
