#include "platform/sim/FontFile.h"

#include <cstddef>
#include <mutex>
#include <set>

#include "platform/Debug.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/DevicePaths.h"

namespace platform::sim {

std::filesystem::path ConfiguredFontFile() {
    std::filesystem::path path(CurrentDeviceConfig().font);
    if (!path.empty() && !path.has_root_directory() && !path.has_root_name() &&
        !DeviceRoot().empty()) {
        path = DeviceRoot() / path;
    }
    return path;
}

void ReportUnusableFontFile(const std::filesystem::path& file) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(file).second) {
        const std::u8string name = file.u8string();
        DebugPrintf(u"font file %hs cannot be read; using the system's fonts\r\n",
                    reinterpret_cast<const char*>(name.c_str()));
    }
}

namespace {

// sfnt fields are big-endian; every read is checked against the file's end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Compares with the bytes left instead of adding, because at + count could wrap round for a
    // huge offset.
    bool Holds(size_t at, size_t count) const {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    // Does no check of its own: the caller must have asked Holds for the range first.
    uint16_t Be16(size_t at) const {
        return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    }
    uint32_t Be32(size_t at) const { return (uint32_t{Be16(at)} << 16) | Be16(at + 2); }

private:
    std::span<const uint8_t> bytes_;
};

constexpr uint32_t kTrueType = 0x00010000;
constexpr uint32_t kOpenTypeCff = 0x4F54544F;   // "OTTO"
constexpr uint32_t kAppleTrueType = 0x74727565; // "true"
constexpr uint32_t kCollection = 0x74746366;    // "ttcf"
constexpr uint32_t kNameTag = 0x6E616D65;       // "name"

constexpr uint16_t kWindowsPlatform = 3;
constexpr uint16_t kUnicodeBmp = 1;
constexpr uint16_t kUnicodeFull = 10;
constexpr uint16_t kUsEnglish = 0x0409;
constexpr uint16_t kFamilyName = 1;

// The offset of the font's table directory: the file's start, or a
// collection's first font.
std::optional<size_t> FirstFont(const Reader& file) {
    if (!file.Holds(0, 4)) {
        return std::nullopt;
    }
    const uint32_t tag = file.Be32(0);
    if (tag == kTrueType || tag == kOpenTypeCff || tag == kAppleTrueType) {
        return 0;
    }
    // The eight bytes from 8 hold the number of fonts and the first font's offset, so one check
    // covers both reads.
    if (tag == kCollection && file.Holds(8, 8) && file.Be32(8) > 0) {
        return file.Be32(12);
    }
    return std::nullopt;
}

// The directory is a 12-byte header and 16-byte entries: for a font at 0, entry 2 starts at 44 and
// its table offset is at 52.
std::optional<size_t> NameTable(const Reader& file, size_t font) {
    if (!file.Holds(font, 12)) {
        return std::nullopt;
    }
    const uint16_t tables = file.Be16(font + 4);
    for (uint16_t i = 0; i < tables; ++i) {
        const size_t entry = font + 12 + size_t{i} * 16;
        if (!file.Holds(entry, 16)) {
            return std::nullopt;
        }
        if (file.Be32(entry) == kNameTag) {
            // Counted from the start of the file, also for a font inside a collection, so `font`
            // is not added.
            return file.Be32(entry + 8);
        }
    }
    return std::nullopt;
}

// The caller has checked the range. An odd last byte is dropped: 5 bytes give 2 units.
std::u16string Utf16Be(const Reader& file, size_t at, size_t bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        text.push_back(static_cast<char16_t>(file.Be16(at + i)));
    }
    return text;
}

} // namespace

std::optional<std::u16string> FontFamilyName(std::span<const uint8_t> bytes) {
    const Reader file(bytes);
    const std::optional<size_t> font = FirstFont(file);
    const std::optional<size_t> table = font ? NameTable(file, *font) : std::nullopt;
    if (!table || !file.Holds(*table, 6)) {
        return std::nullopt;
    }
    const uint16_t count = file.Be16(*table + 2);
    // The records give their text offsets relative to this place, not to the table or the file.
    const size_t strings = *table + file.Be16(*table + 4);
    std::optional<std::u16string> anyWindows;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t record = *table + 6 + size_t{i} * 12;
        if (!file.Holds(record, 12)) {
            // Later records lie further on and cannot fit either; a name found before this one is
            // still returned.
            break;
        }
        const uint16_t platform = file.Be16(record);
        const uint16_t encoding = file.Be16(record + 2);
        const uint16_t language = file.Be16(record + 4);
        const uint16_t name = file.Be16(record + 6);
        const size_t length = file.Be16(record + 8);
        const size_t at = strings + file.Be16(record + 10);
        // A record whose text is empty or runs past the end is passed over, so one damaged record
        // does not hide a good one.
        if (platform != kWindowsPlatform || name != kFamilyName ||
            (encoding != kUnicodeBmp && encoding != kUnicodeFull) || length == 0 ||
            !file.Holds(at, length)) {
            continue;
        }
        if (language == kUsEnglish) {
            return Utf16Be(file, at, length);
        }
        // Keeps the first usable name in another language while the search for a US English one
        // goes on.
        if (!anyWindows) {
            anyWindows = Utf16Be(file, at, length);
        }
    }
    return anyWindows;
}

} // namespace platform::sim
