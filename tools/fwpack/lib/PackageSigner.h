// Signing packages: the manifest of a package's header and archives, the
// signatures of each signer over it, and the check of the result with every
// signer's public key before it is written. Used by `fwpack build --sign`,
// `fwpack sign` and the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/PackageSignature.h"

namespace fwpack {

// One signer: a private key file, or a command that signs for a public key.
struct Signer {
    enum class Kind { KeyFile, Command } kind = Kind::KeyFile;
    std::filesystem::path keyFile;       // KeyFile
    std::string command;                 // Command
    std::filesystem::path publicKeyFile; // Command: the key the command signs with
};

struct SigningOptions {
    std::vector<Signer> signers;
    std::optional<uint64_t> securityVersion;
    std::optional<std::string> product;
};

// Takes args[i] when it is one of the signing options (--sign KEY, --key KEY,
// --sign-command CMD, --sign-public FILE, --security-version N, --product ID),
// with its value. NotMine leaves `i` alone; Error sets `error`.
enum class OptionUse { NotMine, Taken, Error };
OptionUse TakeSigningOption(const std::vector<std::string>& args, size_t& i,
                            SigningOptions& options, std::string& error);
// Pairs the i-th --sign-public with the i-th --sign-command; empty when the
// options hold together, else why not.
std::string FinishSigningOptions(SigningOptions& options);

// A package split at its signature block: the data (header and archives) and
// the manifest of the block it had. Throws BuildError when bytes follow the
// archives that are no sound block.
struct PackageData {
    std::vector<uint8_t> data;
    std::optional<PackageManifest> previous;
};
PackageData WithoutSignatureBlock(std::span<const uint8_t> package);

// The manifest of a package's data; the display version is the header's OS version.
PackageManifest ManifestOf(std::span<const uint8_t> data, uint64_t securityVersion,
                           const std::string& product);

struct SignedPackage {
    std::vector<uint8_t> bytes;
    PackageManifest manifest;
    std::vector<KeyId> signers;
};
// Signs `data` (no block) by every signer and verifies the result with their
// public keys. The security version and product come from the options, else
// from `previous`, else 0 and the device's product. Throws BuildError.
SignedPackage SignPackage(std::span<const uint8_t> data, const SigningOptions& options,
                          const std::optional<PackageManifest>& previous,
                          std::vector<std::string>& warnings);

} // namespace fwpack
