// The boot configuration record inside page 0 of block 0 (from kBootConfigOffset,
// kBootConfigSize bytes): the fields the upgrader sets and the boot delay it logs.
#pragma once

#include <cstdint>

// Field offsets inside the record.
constexpr uint32_t kBootDelayAt = 20;     // u8
constexpr uint32_t kLaunchAddressAt = 28; // u32
constexpr uint32_t kImageStartAt = 32;    // u32
constexpr uint32_t kImageLengthAt = 36;   // u32
constexpr uint32_t kReservedSizeAt = 40;  // u32, MiB

struct BootConfigFields {
    uint8_t bootDelay = 0;
    uint32_t launchAddress = 0;
    uint32_t imageStart = 0;
    uint32_t imageLength = 0;
    uint32_t reservedSizeMiB = 0;
    bool operator==(const BootConfigFields&) const = default;
};

// Read from and written into page 0 (the record at kBootConfigOffset); every
// other byte of the page is left as it is.
BootConfigFields ParseBootConfig(const uint8_t* page0);
void PutBootConfig(uint8_t* page0, const BootConfigFields& fields);
