// The signer's side of PackageSignature.h: keys from seeds, signatures, fresh
// seeds; the tools' and tests' part, apart from what the device program uses.
#include <sodium.h>

#include <array>
#include <stdexcept>

#include "package/PackageSignature.h"

namespace {

// The library must be set up before it signs or draws random numbers.
void StartLibrary() {
    if (sodium_init() < 0) {
        throw std::runtime_error("the cryptographic library cannot start");
    }
}

} // namespace

PublicKey PublicKeyOfSeed(const SigningSeed& seed) {
    StartLibrary();
    PublicKey key{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
    sodium_memzero(secret.data(), secret.size());
    return key;
}

PackageSignatureBytes SignWithSeed(const SigningSeed& seed, std::span<const uint8_t> message) {
    StartLibrary();
    PublicKey key{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
    PackageSignatureBytes signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
    sodium_memzero(secret.data(), secret.size());
    return signature;
}

SigningSeed RandomSigningSeed() {
    StartLibrary();
    SigningSeed seed{};
    randombytes_buf(seed.data(), seed.size());
    return seed;
}
