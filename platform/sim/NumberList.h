// Lists of block or page numbers as people write them on a command line and in
// device.conf: "3,17,300-302". One reader for both, so that a list that
// nandtool takes is a list device.conf takes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/ErrorOr.h"

namespace platform::sim {

// Comma-separated items, each a number or a range FIRST-LAST (FIRST <= LAST),
// numbers decimal or 0x-hexadecimal, spaces around an item ignored, every
// number below `limit`. `noun` names one number in messages ("block", "page").
// Text that holds nothing but spaces is an empty list. An error ("'x' is not a
// block number or a range like 300-302", "block 1024 is beyond the chip's 1024
// blocks") on any malformed item.
ErrorOr<std::set<uint32_t>> ParseNumberList(std::string_view text, uint32_t limit,
                                            std::string_view noun);

// The numbers as ParseNumberList reads them, runs as ranges: "3,17,300-302".
std::string FormatNumberList(const std::set<uint32_t>& numbers);

} // namespace platform::sim
