// The OS slot record (which slot holds the newest OS image) and the checksum
// record of each slot, one page each in the first usable block of their areas.
#pragma once

#include <cstdint>

// 1 when a valid slot record names a slot other than "2nd" (the next image goes
// to "2nd"); 0 when it names "2nd" or there is no valid record.
int32_t ReadOsSlot();

// Writes the checksum record of `slot` ("1st" or "2nd") and then the slot record
// naming it, each verified by reading it back. 1 when both were written, else 0
// (a failure before the slot record leaves the previous one in place).
int32_t WriteOsSlotRecord(const char* slot, uint32_t checksum);
