// `nandtool info`'s listing of an inspection: the block map, the boot
// configuration, the records, the regions and the ECC scan, as text.
#pragma once

#include <cstdint>
#include <ostream>

#include "tools/nandtool/NandInfo.h"

namespace nandtool {

void FormatInfo(const InfoReport& report, std::ostream& out);

// The block map character for a status: '.' good, 'R' reserved, 'O' read-only,
// 'r' reserved and read-only, 'B' bad, '?' unknown.
char BlockMark(uint32_t status);

} // namespace nandtool
