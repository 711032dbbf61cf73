#include "tools/fwpack/lib/SigningCommands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "platform/sim/OutputFile.h"
#include "tools/fwpack/lib/PackageSigner.h"
#include "tools/fwpack/lib/SigningKeys.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace fwpack {

const char kBuildSigningHelp[] =
    R"(        Signing (a device with trusted keys installs only signed packages):
          --sign KEY          signs with the Ed25519 private key in KEY (PEM, as
                              'openssl genpkey -algorithm ed25519' or 'fwpack
                              keygen' writes it); may be given more than once
          --sign-command CMD  signs with a command instead: CMD gets the bytes to
                              sign on standard input and writes the 64-byte
                              Ed25519 signature on standard output. CMD is split
                              into words at blanks ('...' and "..." keep blanks)
                              and run without a shell
          --sign-public FILE  the public key the i-th --sign-command signs for
          --security-version N  the package's security version (default 0); a
                              device refuses a package below the highest it has
                              installed
          --product ID        the product identifier (default QX40)
        The signed package is checked with every signer's public key before it
        is written.
)";

const char kSignHelp[] =
    R"(sign    Signs a package again, replacing its signature block (or adding one):
          fwpack sign PACKAGE [-o FILE] --key KEY ... [--sign-command CMD
              --sign-public FILE] [--security-version N] [--product ID]
        Without -o the package is replaced once the signed one is complete. The
        security version and product are kept from the old block unless given.
)";

const char kKeygenHelp[] =
    R"(keygen  Makes an Ed25519 key pair, the same PEM files as OpenSSL's:
          fwpack keygen -o PRIVATE.pem [--public PUBLIC.pem]
        The private key is readable by its owner only; the public key goes to
        PUBLIC.pem (default: PRIVATE.pub.pem). Prints the line of the device's
        keys file for the key.
)";

const char kKeyLineHelp[] =
    R"(key-line  Prints the device keys file's line for a key (a public or private
        key in PEM form): fwpack key-line KEY [--revoked]
)";

const char kInfoKeysHelp[] =
    R"(        --key KEY           judges the signature as a device that trusts KEY
                            (a public or private key in PEM form); repeatable
        --keys FILE         ... as a device with this keys file
        With either, the exit status is 0 only when such a device installs it.
)";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
    std::fprintf(stderr, "fwpack: %s\nTry 'fwpack --help'.\n", message.c_str());
    return kExitUsage;
}

bool IsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> ReadPackage(const std::string& path) {
    if (const std::string problem = platform::sim::RegularFileProblem(path); !problem.empty()) {
        throw BuildError(problem);
    }
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > kAddressablePackageBytes) {
        throw BuildError(path + " is larger than the device addresses (2 GiB)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw BuildError("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "fwpack: warning: %s\n", warning.c_str());
    }
}

std::string SignersText(const SignedPackage& signedPackage) {
    std::string text;
    for (const KeyId& id : signedPackage.signers) {
        text += (text.empty() ? "" : ", ") + KeyIdText(id);
    }
    return "signed by " + text + " (product " + signedPackage.manifest.product +
           ", security version " + std::to_string(signedPackage.manifest.securityVersion) + ")";
}

} // namespace

int RunSign(const std::vector<std::string>& args) {
    if (IsHelp(args)) {
        std::printf("%s", kSignHelp);
        return kExitOk;
    }
    std::string package;
    std::string output;
    SigningOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string error;
        const OptionUse use = TakeSigningOption(args, i, options, error);
        if (use == OptionUse::Error) {
            return UsageError(error);
        }
        if (use == OptionUse::Taken) {
            continue;
        }
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if (!args[i].starts_with("-") && package.empty()) {
            package = args[i];
        } else {
            return UsageError("unknown sign argument " + platform::QuotedForMessage(args[i]));
        }
    }
    if (package.empty()) {
        return UsageError("sign needs a PACKAGE");
    }
    if (const std::string problem = FinishSigningOptions(options); !problem.empty()) {
        return UsageError(problem);
    }
    if (options.signers.empty()) {
        return UsageError("sign needs --key KEY or --sign-command CMD --sign-public FILE");
    }
    try {
        const PackageData split = WithoutSignatureBlock(ReadPackage(package));
        std::vector<std::string> warnings;
        const SignedPackage signedPackage =
            SignPackage(split.data, options, split.previous, warnings);
        PrintWarnings(warnings);
        const std::string target = output.empty() ? package : output;
        if (const auto written = platform::sim::WriteOutputFile(target, signedPackage.bytes);
            !written) {
            throw BuildError(written.ErrorMessage());
        }
        std::printf("%s: %zu bytes, %s\n", target.c_str(), signedPackage.bytes.size(),
                    SignersText(signedPackage).c_str());
        return kExitOk;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fwpack: %s\n", error.what());
        return kExitFailed;
    }
}

int RunKeygen(const std::vector<std::string>& args) {
    if (IsHelp(args)) {
        std::printf("%s", kKeygenHelp);
        return kExitOk;
    }
    std::string privatePath;
    std::string publicPath;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            privatePath = args[++i];
        } else if (args[i] == "--public" && i + 1 < args.size()) {
            publicPath = args[++i];
        } else {
            return UsageError("unknown keygen argument " + platform::QuotedForMessage(args[i]));
        }
    }
    if (privatePath.empty()) {
        return UsageError("keygen needs -o PRIVATE.pem");
    }
    if (publicPath.empty()) {
        std::filesystem::path derived(privatePath);
        derived.replace_extension();
        publicPath = derived.string() + ".pub.pem";
    }
    if (platform::sim::SameFile(privatePath, publicPath) || privatePath == publicPath) {
        return UsageError("the private and the public key need files of their own");
    }
    try {
        const SigningSeed seed = RandomSigningSeed();
        WriteKeyPair(privatePath, publicPath, seed);
        std::printf("private key: %s\npublic key: %s\nkeys file line: %s", privatePath.c_str(),
                    publicPath.c_str(),
                    TrustedKeyLine(PublicKeyOfSeed(seed), KeyState::Trusted).c_str());
        return kExitOk;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fwpack: %s\n", error.what());
        return kExitFailed;
    }
}

int RunKeyLine(const std::vector<std::string>& args) {
    if (IsHelp(args)) {
        std::printf("%s", kKeyLineHelp);
        return kExitOk;
    }
    std::string key;
    KeyState state = KeyState::Trusted;
    for (const std::string& arg : args) {
        if (arg == "--revoked") {
            state = KeyState::Revoked;
        } else if (!arg.starts_with("-") && key.empty()) {
            key = arg;
        } else {
            return UsageError("unknown key-line argument " + platform::QuotedForMessage(arg));
        }
    }
    if (key.empty()) {
        return UsageError("key-line needs a KEY file");
    }
    try {
        std::printf("%s", TrustedKeyLine(LoadAnyKey(key), state).c_str());
        return kExitOk;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fwpack: %s\n", error.what());
        return kExitFailed;
    }
}

TrustedKeys LoadInfoKeys(const std::vector<std::string>& keyFiles,
                         const std::optional<std::string>& keysFile) {
    std::string text;
    if (keysFile) {
        if (const std::string problem = platform::sim::RegularFileProblem(*keysFile);
            !problem.empty()) {
            throw BuildError(problem);
        }
        std::ifstream in(*keysFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.size() > kMaxTrustedKeysBytes) {
            throw BuildError(*keysFile + " is larger than a device takes (64 KiB)");
        }
        text += "\n";
        const TrustedKeys parsed = ParseTrustedKeys(text);
        for (const uint32_t line : parsed.badLines) {
            std::fprintf(stderr, "fwpack: warning: %s line %u is no key (the device ignores it)\n",
                         keysFile->c_str(), line);
        }
    }
    for (const std::string& file : keyFiles) {
        text += TrustedKeyLine(LoadAnyKey(file), KeyState::Trusted);
    }
    return ParseTrustedKeys(text);
}

} // namespace fwpack
