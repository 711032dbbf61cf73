// Signed packages for the tests: fixed test keys, signing a package's data
// with the package layer's own format, and the device's keys file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "tools/fwpack/lib/PackageSigner.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;

// A fixed seed per number: the same keys in every run.
inline SigningSeed TestSeed(uint8_t number) {
    SigningSeed seed{};
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(number * 37 + i);
    }
    return seed;
}

// `data` (a package without block) with a block signed by every seed.
inline Bytes SignedWith(const Bytes& data, const std::vector<SigningSeed>& seeds,
                        uint64_t securityVersion = 5, const std::string& product = kDeviceProduct) {
    const PackageManifest manifest = fwpack::ManifestOf(data, securityVersion, product);
    const Bytes manifestBytes = SerializeManifest(manifest);
    std::vector<PackageSignature> signatures;
    for (const SigningSeed& seed : seeds) {
        signatures.push_back(
            {KeyIdOf(PublicKeyOfSeed(seed)), SignWithSeed(seed, SignedMessage(manifestBytes))});
    }
    Bytes package = data;
    const Bytes block = SerializeSignatureBlock(manifestBytes, signatures);
    package.insert(package.end(), block.begin(), block.end());
    return package;
}

// The keys file for these keys.
inline std::string KeysFileOf(const std::vector<std::pair<SigningSeed, KeyState>>& keys) {
    std::string text = "# trusted package keys\n";
    for (const auto& [seed, state] : keys) {
        text += TrustedKeyLine(PublicKeyOfSeed(seed), state);
    }
    return text;
}

} // namespace qxtest
