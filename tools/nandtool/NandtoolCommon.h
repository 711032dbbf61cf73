// What the nandtool commands share: exit statuses and the parsing of numbers
// and block lists given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/ErrorOr.h"

namespace nandtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitMismatch = 1; // the image does not hold what was asked
inline constexpr int kExitError = 2;    // bad arguments, unreadable files

// Decimal or 0x-hexadecimal, optionally followed by K or M (KiB, MiB).
std::optional<uint64_t> ParseNumber(const std::string& text);
// "3,17,300-302": block numbers below `blocks`, read as device.conf reads its
// block lists (platform/sim/NumberList.h); an error on any malformed item or
// when the list names no block.
platform::ErrorOr<std::set<uint32_t>> ParseBlockList(const std::string& text, uint32_t blocks);

// The blocks as ParseBlockList reads them, runs as ranges: "3,17,300-302".
std::string FormatBlockList(const std::set<uint32_t>& blocks);

std::string Hex(uint32_t value);

} // namespace nandtool
