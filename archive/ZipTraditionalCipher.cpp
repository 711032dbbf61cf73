/*
 * Three 32-bit keys, stirred first by the password and then by each plaintext byte, yield the byte
 * XORed with the data. Both directions update with the plaintext, so bytes must be handled in
 * order, without gaps.
 */
#include "archive/ZipTraditionalCipher.h"

#include <zlib.h>

ZipTraditionalCipher::ZipTraditionalCipher(std::string_view password) : crcTable_(get_crc_table()) {
    for (char c : password) {
        Update(static_cast<uint8_t>(c));
    }
}

uint8_t ZipTraditionalCipher::KeyStreamByte() const {
    // At most 0xFFFF, so the product below fits 32 bits.
    const uint32_t t = (keys_[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// One byte of a CRC-32 update through zlib's table.
uint32_t ZipTraditionalCipher::CrcStep(uint32_t crc, uint8_t byte) const {
    return static_cast<uint32_t>(crcTable_[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

void ZipTraditionalCipher::Update(uint8_t plain) {
    // The order matters: each later key mixes in a byte of the key just updated.
    keys_[0] = CrcStep(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t ZipTraditionalCipher::Decrypt(uint8_t cipher) {
    // The key byte is taken before Update, which needs the recovered plaintext.
    const auto plain = static_cast<uint8_t>(cipher ^ KeyStreamByte());
    Update(plain);
    return plain;
}

uint8_t ZipTraditionalCipher::Encrypt(uint8_t plain) {
    const auto cipher = static_cast<uint8_t>(plain ^ KeyStreamByte());
    Update(plain);
    return cipher;
}

void ZipTraditionalCipher::Decrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        data[i] = Decrypt(data[i]);
    }
}

void ZipTraditionalCipher::Encrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        data[i] = Encrypt(data[i]);
    }
}
