// Ed25519 keys as PEM files, in the fixed forms that `openssl genpkey
// -algorithm ed25519` and `openssl pkey -pubout` write them: PKCS#8 for the
// private key (its 32-byte seed), SubjectPublicKeyInfo for the public key.
// Only these DER forms are read; anything else is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/PackageSignature.h"

namespace fwpack {

// "-----BEGIN PRIVATE KEY-----" ... for the seed, and the public counterpart.
std::string PrivateKeyPem(const SigningSeed& seed);
std::string PublicKeyPem(const PublicKey& key);

// The key of a PEM text; empty for any other content.
std::optional<SigningSeed> ParsePrivateKeyPem(std::string_view pem);
std::optional<PublicKey> ParsePublicKeyPem(std::string_view pem);

// Files. Throw BuildError naming the file when it cannot be read or holds no
// such key. A private key file that others may read adds a warning.
SigningSeed LoadPrivateKey(const std::filesystem::path& path, std::vector<std::string>& warnings);
PublicKey LoadPublicKey(const std::filesystem::path& path);
// A public key file, or the public half of a private key file.
PublicKey LoadAnyKey(const std::filesystem::path& path);

// Writes the private key readable by its owner only, then the public key.
void WriteKeyPair(const std::filesystem::path& privatePath, const std::filesystem::path& publicPath,
                  const SigningSeed& seed);

} // namespace fwpack
