// `nandtool create`: a new raw NAND image, erased, optionally with factory bad
// blocks and with the content of a device that has not been upgraded yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

namespace nandtool {

struct CreateOptions {
    std::filesystem::path image;
    std::set<uint32_t> badBlocks; // factory bad blocks
    bool factory = false;         // boot page, an old OS image in slot "1st" and its records
    bool force = false;           // replace an existing file
};

// What --factory puts on the chip.
inline constexpr uint32_t kFactoryImageStart = 0x80100000;
inline constexpr uint32_t kFactoryImageBytes = 384 * 1024;
inline constexpr uint32_t kFactoryHeaderRecordAt = 0x1100;
inline constexpr uint8_t kFactoryBootDelay = 5;

// Writes what --factory puts on the chip onto the installed chip (through the
// driver): the boot page, the old OS image in slot "1st" and its records. False
// with the reason on `err`; `summary` says what was written.
bool WriteFactoryContent(std::string& summary, std::ostream& err);

// Exit status (kExitOk / kExitError); a summary goes to `out`, errors to `err`.
int CreateImage(const CreateOptions& options, std::ostream& out, std::ostream& err);

} // namespace nandtool
