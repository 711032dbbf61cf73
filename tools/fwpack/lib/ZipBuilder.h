// Builds zip archives in memory through minizip's zip writer: the package
// builder's archives, and test archives with whatever headers a test needs
// (host kind, attributes, times, extra fields, encryption, a wrong CRC).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fwpack {

// Raised for input the builder cannot turn into a package or archive.
class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A calendar time as the DOS stamp of an entry stores it.
struct DosDateTime {
    uint16_t year = 2009; // 1980..2107
    uint16_t month = 1;
    uint16_t day = 1;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0; // stored in 2-second steps
};

// The fixed entry time of deterministic builds: 2009-01-01 00:00:00.
inline constexpr DosDateTime kDefaultEntryTime{};

uint32_t ToDosStamp(const DosDateTime& time);
// The Unix instants a DOS stamp can hold: 1980-01-01 00:00:00 to
// 2107-12-31 23:59:59 (UTC).
inline constexpr int64_t kFirstDosUnixTime =
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1980} / 1 / 1}}
        .time_since_epoch()
        .count();
inline constexpr int64_t kLastDosUnixTime =
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2108} / 1 / 1}}
        .time_since_epoch()
        .count() -
    1;
// The UTC calendar time of a Unix instant; throws BuildError outside the range.
DosDateTime DosTimeFromUnix(int64_t seconds);

enum class ZipMethod { Stored, Deflated };
// The "version made by" host: DOS attribute bits or a Unix mode.
enum class ZipHost : uint8_t { Dos = 0, Unix = 3 };

struct ZipInput {
    std::string name; // as stored (UTF-8); a trailing '/' marks a directory
    std::vector<uint8_t> data;
    DosDateTime time = kDefaultEntryTime;
    ZipMethod method = ZipMethod::Deflated;
    ZipHost host = ZipHost::Dos;
    // External attributes; default: archive (0x20) or directory (0x10) for DOS,
    // mode 0100644 or 040755 in the high half for Unix.
    std::optional<uint32_t> externalAttributes;
    std::vector<uint8_t> localExtra;
    std::vector<uint8_t> centralExtra;
    // Traditional encryption with the empty password; the check byte is the high
    // byte of `encryptionCheckCrc` (default: the stored CRC-32).
    bool encrypt = false;
    std::optional<uint32_t> encryptionCheckCrc;
    // Store this CRC-32 in both headers instead of the data's.
    std::optional<uint32_t> crcOverride;
};

// A "UT" extra block carrying the modification time (seconds since 1970, UTC).
std::vector<uint8_t> ExtendedTimeBlock(int32_t modificationSeconds);
// An extra block with any id and `size` data bytes.
std::vector<uint8_t> ExtraBlock(uint16_t id, uint16_t size, uint8_t fill = 0);

// Deflate when it makes the data smaller, else store (images that do not compress).
ZipMethod BestMethod(const std::vector<uint8_t>& data);

// The whole archive, entries in the given order. Throws BuildError.
std::vector<uint8_t> BuildZip(const std::vector<ZipInput>& entries);

// The file offset of entry `name`'s data (after its local header) and its
// stored length, read back with minizip; for tests that damage entries.
struct EntryDataSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};
std::optional<EntryDataSpan> FindEntryData(const std::vector<uint8_t>& zip,
                                           const std::string& name);

} // namespace fwpack
