// The fixed record of an entry from what the archive stores: its name as
// UTF-16 with every way out of the base folder removed, its attributes, its
// times from the DOS stamp and the extended-timestamp block.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/ZipArchive.h"

namespace ziparchive {

// The stored name (at most 259 bytes) as UTF-16, bad sequences as U+FFFD, with
// drive prefixes, leading separators and everything up to a ".." segment dropped.
std::u16string RecordName(const char* stored);
// Platform attribute bits from the entry's host and external attributes.
uint32_t RecordAttributes(uint32_t versionMadeBy, uint32_t external);
// All three times from the DOS stamp (local time); an impossible date leaves them.
void ApplyDosTime(uint32_t dosDateTime, ZipEntry& record);
// The times the first "UT" block of the local extra field carries.
void ApplyExtendedTimestamps(std::span<const uint8_t> extra, ZipEntry& record);

} // namespace ziparchive
