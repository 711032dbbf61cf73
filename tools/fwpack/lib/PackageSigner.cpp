#include "tools/fwpack/lib/PackageSigner.h"

#include <algorithm>

#include "package/PackageHeader.h"
#include "package/PackageTrust.h"
#include "platform/Text.h"
#include "platform/sim/NumberList.h"
#include "tools/fwpack/lib/SignCommand.h"
#include "tools/fwpack/lib/SigningKeys.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace fwpack {
namespace {

PackageHeader HeaderOf(std::span<const uint8_t> data) {
    if (data.size() < PackageHeader::kSize) {
        throw BuildError("the package is shorter than its 78-byte header");
    }
    PackageHeader header;
    std::copy_n(data.begin(), PackageHeader::kSize, header.bytes);
    return header;
}

// The stored bytes of a part, which the data must hold whole.
std::span<const uint8_t> HeldPart(std::span<const uint8_t> data, const PackageHeader& header,
                                  PackagePart part) {
    const std::optional<std::span<const uint8_t>> stored = StoredPart(data, header, part);
    if (!stored) {
        throw BuildError(std::string("the ") + PackagePartName(part) +
                         " lies beyond the end of the file");
    }
    return *stored;
}

struct SignerKey {
    PublicKey key{};
    std::optional<SigningSeed> seed; // a key file's
    std::string command;             // else the command's
};

SignerKey Prepare(const Signer& signer, std::vector<std::string>& warnings) {
    SignerKey prepared;
    if (signer.kind == Signer::Kind::KeyFile) {
        prepared.seed = LoadPrivateKey(signer.keyFile, warnings);
        prepared.key = PublicKeyOfSeed(*prepared.seed);
    } else {
        prepared.key = LoadPublicKey(signer.publicKeyFile);
        prepared.command = signer.command;
    }
    return prepared;
}

PackageSignatureBytes Sign(const SignerKey& signer, std::span<const uint8_t> message) {
    if (signer.seed) {
        return SignWithSeed(*signer.seed, message);
    }
    const std::vector<uint8_t> answer = RunWithInput(signer.command, message, kSignatureSize);
    if (answer.size() != kSignatureSize) {
        throw BuildError("the signing command wrote " + std::to_string(answer.size()) +
                         " bytes, not a 64-byte signature");
    }
    PackageSignatureBytes signature{};
    std::copy(answer.begin(), answer.end(), signature.begin());
    return signature;
}

} // namespace

OptionUse TakeSigningOption(const std::vector<std::string>& args, size_t& i,
                            SigningOptions& options, std::string& error) {
    const std::string& option = args[i];
    const bool known = option == "--sign" || option == "--key" || option == "--sign-command" ||
                       option == "--sign-public" || option == "--security-version" ||
                       option == "--product";
    if (!known) {
        return OptionUse::NotMine;
    }
    if (i + 1 >= args.size()) {
        error = "option " + platform::QuotedForMessage(option) + " needs a value";
        return OptionUse::Error;
    }
    const std::string& value = args[++i];
    if (option == "--sign" || option == "--key") {
        Signer signer;
        signer.keyFile = value;
        options.signers.push_back(signer);
    } else if (option == "--sign-command") {
        Signer signer;
        signer.kind = Signer::Kind::Command;
        signer.command = value;
        options.signers.push_back(signer);
    } else if (option == "--sign-public") {
        Signer signer;
        signer.kind = Signer::Kind::Command;
        signer.publicKeyFile = value;
        options.signers.push_back(signer); // paired by FinishSigningOptions
    } else if (option == "--security-version") {
        options.securityVersion = platform::sim::ParseNumber<uint64_t>(value);
        if (!options.securityVersion) {
            error = "--security-version takes a number from 0 to 2^64-1, not " +
                    platform::QuotedForMessage(value);
            return OptionUse::Error;
        }
    } else {
        options.product = value;
    }
    return OptionUse::Taken;
}

std::string FinishSigningOptions(SigningOptions& options) {
    std::vector<Signer> keys;
    std::vector<std::string> commands;
    std::vector<std::filesystem::path> publics;
    for (const Signer& signer : options.signers) {
        if (signer.kind == Signer::Kind::KeyFile) {
            keys.push_back(signer);
        } else if (!signer.command.empty()) {
            commands.push_back(signer.command);
        } else {
            publics.push_back(signer.publicKeyFile);
        }
    }
    if (commands.size() != publics.size()) {
        return "each --sign-command needs its --sign-public FILE (the public key it signs for)";
    }
    for (size_t k = 0; k < commands.size(); ++k) {
        Signer signer;
        signer.kind = Signer::Kind::Command;
        signer.command = commands[k];
        signer.publicKeyFile = publics[k];
        keys.push_back(signer);
    }
    if (keys.size() > kMaxPackageSignatures) {
        return "a package takes at most 16 signatures";
    }
    if (options.product && !options.product->empty() &&
        (options.product->size() > kManifestTextSize ||
         !std::all_of(options.product->begin(), options.product->end(),
                      [](char c) { return c > 0x20 && c < 0x7F; }))) {
        return "--product takes 1 to 32 printable ASCII characters without blanks";
    }
    if (options.product && options.product->empty()) {
        return "--product takes 1 to 32 printable ASCII characters without blanks";
    }
    options.signers = std::move(keys);
    return {};
}

PackageData WithoutSignatureBlock(std::span<const uint8_t> package) {
    const PackageHeader header = HeaderOf(package);
    const uint64_t end = PackageDataEnd(header);
    if (end > package.size()) {
        throw BuildError("the archives reach beyond the end of the file");
    }
    PackageData split;
    split.data.assign(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(end));
    if (end == package.size()) {
        return split;
    }
    SignatureBlock block;
    const BlockStatus status = ParsePackageSignature(package, block);
    if (status != BlockStatus::Ok) {
        throw BuildError(std::to_string(package.size() - end) +
                         " bytes follow the archives that are no signature block (" +
                         BlockStatusText(status) + ")");
    }
    split.previous = block.manifest;
    return split;
}

PackageManifest ManifestOf(std::span<const uint8_t> data, uint64_t securityVersion,
                           const std::string& product) {
    const PackageHeader header = HeaderOf(data);
    PackageManifest manifest;
    manifest.securityVersion = securityVersion;
    manifest.product = product;
    manifest.displayVersion = platform::Utf16ToUtf8(header.OsVersion());
    for (const PackagePart part :
         {PackagePart::Header, PackagePart::OsArchive, PackagePart::AppArchive}) {
        const std::span<const uint8_t> stored = HeldPart(data, header, part);
        manifest.Part(part) = {stored.size(), ComputeSha256(stored)};
    }
    return manifest;
}

SignedPackage SignPackage(std::span<const uint8_t> data, const SigningOptions& options,
                          const std::optional<PackageManifest>& previous,
                          std::vector<std::string>& warnings) {
    if (options.signers.empty()) {
        throw BuildError("no signer: give --sign KEY or --sign-command CMD");
    }
    const uint64_t version =
        options.securityVersion.value_or(previous ? previous->securityVersion : uint64_t{0});
    const std::string product =
        options.product.value_or(previous ? previous->product : std::string(kDeviceProduct));
    SignedPackage result;
    result.manifest = ManifestOf(data, version, product);
    const std::vector<uint8_t> manifestBytes = SerializeManifest(result.manifest);
    const std::vector<uint8_t> message = SignedMessage(manifestBytes);

    std::vector<PackageSignature> signatures;
    std::vector<PublicKey> keys;
    for (const Signer& signer : options.signers) {
        const SignerKey prepared = Prepare(signer, warnings);
        PackageSignature signature;
        signature.keyId = KeyIdOf(prepared.key);
        signature.signature = Sign(prepared, message);
        signatures.push_back(signature);
        keys.push_back(prepared.key);
    }
    result.bytes.assign(data.begin(), data.end());
    const std::vector<uint8_t> block = SerializeSignatureBlock(manifestBytes, signatures);
    result.bytes.insert(result.bytes.end(), block.begin(), block.end());

    // What is written must be what a device reads: the block parsed back from
    // the output, every signature checked with its signer's key.
    SignatureBlock parsed;
    if (ParsePackageSignature(result.bytes, parsed) != BlockStatus::Ok ||
        parsed.manifest != result.manifest || parsed.signatures.size() != keys.size()) {
        throw BuildError("the signed package does not read back");
    }
    const std::vector<uint8_t> signedMessage = SignedMessage(parsed.manifestBytes);
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!VerifyPackageSignature(keys[k], signedMessage, parsed.signatures[k].signature)) {
            throw BuildError("signature " + std::to_string(k + 1) + " (key " +
                             KeyIdText(KeyIdOf(keys[k])) + ") does not verify with its public key");
        }
        result.signers.push_back(KeyIdOf(keys[k]));
    }
    return result;
}

} // namespace fwpack
