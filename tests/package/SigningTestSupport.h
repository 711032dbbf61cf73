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

// A block of a signature by every seed over `manifest`.
inline Bytes SignedBlock(const PackageManifest& manifest, const std::vector<SigningSeed>& seeds) {
    const Bytes manifestBytes = SerializeManifest(manifest);
    std::vector<PackageSignature> signatures;
    for (const SigningSeed& seed : seeds) {
        signatures.push_back(
            {KeyIdOf(PublicKeyOfSeed(seed)), SignWithSeed(seed, SignedMessage(manifestBytes))});
    }
    return SerializeSignatureBlock(manifestBytes, signatures);
}

// The manifest of a package of this header and these archives as stored, for
// packages too large to hold in memory.
inline PackageManifest ManifestOver(const PackageHeader& header, const Bytes& osArchive,
                                    const Bytes& appArchive, uint64_t securityVersion = 5) {
    PackageManifest manifest;
    manifest.securityVersion = securityVersion;
    manifest.product = kDeviceProduct;
    manifest.Part(PackagePart::Header) = {PackageHeader::kSize, ComputeSha256(header.bytes)};
    manifest.Part(PackagePart::OsArchive) = {osArchive.size(), ComputeSha256(osArchive)};
    manifest.Part(PackagePart::AppArchive) = {appArchive.size(), ComputeSha256(appArchive)};
    return manifest;
}

// `data` (a package without block) with a block signed by every seed.
inline Bytes SignedWith(const Bytes& data, const std::vector<SigningSeed>& seeds,
                        uint64_t securityVersion = 5, const std::string& product = kDeviceProduct) {
    Bytes package = data;
    const Bytes block = SignedBlock(fwpack::ManifestOf(data, securityVersion, product), seeds);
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
