/*
 * Copies the five boot configuration fields between the bytes of page 0 and a BootConfigFields, so
 * that WriteBootConfig can parse them, change some and put them back into the same block buffer.
 */
#include "flash/BootConfig.h"

#include "flash/FlashMap.h"
#include "platform/LittleEndian.h"

static_assert(kReservedSizeAt + 4 == kBootConfigSize, "the last field ends the record");

using platform::ReadLe32;
using platform::WriteLe32;

// Reads up to byte 555 of the page (512 + 44 - 1) without a length check; WriteBootConfig compares
// the block size first.
BootConfigFields ParseBootConfig(const uint8_t* page0) {
    const uint8_t* record = page0 + kBootConfigOffset;
    BootConfigFields fields;
    fields.bootDelay = record[kBootDelayAt];
    fields.launchAddress = ReadLe32(record + kLaunchAddressAt);
    fields.imageStart = ReadLe32(record + kImageStartAt);
    fields.imageLength = ReadLe32(record + kImageLengthAt);
    fields.reservedSizeMiB = ReadLe32(record + kReservedSizeAt);
    return fields;
}

void PutBootConfig(uint8_t* page0, const BootConfigFields& fields) {
    uint8_t* record = page0 + kBootConfigOffset;
    record[kBootDelayAt] = fields.bootDelay;
    WriteLe32(record + kLaunchAddressAt, fields.launchAddress);
    WriteLe32(record + kImageStartAt, fields.imageStart);
    WriteLe32(record + kImageLengthAt, fields.imageLength);
    WriteLe32(record + kReservedSizeAt, fields.reservedSizeMiB);
}
