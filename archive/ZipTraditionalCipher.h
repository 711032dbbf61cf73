// The traditional PKWARE zip stream cipher ("ZipCrypto"). Debian's minizip is
// built without decryption (and its writer's encryption uses a CRC table of the
// wrong element size on 64-bit hosts), so the reader and the package builder
// carry the cipher themselves.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class ZipTraditionalCipher {
public:
    static constexpr size_t kHeaderSize = 12;

    explicit ZipTraditionalCipher(std::string_view password);

    uint8_t Decrypt(uint8_t cipher);
    uint8_t Encrypt(uint8_t plain);
    void Decrypt(uint8_t* data, size_t size);
    void Encrypt(uint8_t* data, size_t size);

private:
    uint8_t KeyStreamByte() const;
    uint32_t CrcStep(uint32_t crc, uint8_t byte) const;
    void Update(uint8_t plain);

    const z_crc_t* crcTable_; // zlib's CRC-32 table
    std::array<uint32_t, 3> keys_ = {0x12345678u, 0x23456789u, 0x34567890u};
};
