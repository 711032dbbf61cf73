#include "tools/fwpack/lib/SigningKeys.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "platform/sim/OutputFile.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace fwpack {
namespace {

// PKCS#8 PrivateKeyInfo: version 0, algorithm 1.3.101.112 (Ed25519), and the
// seed as an OCTET STRING inside the privateKey OCTET STRING.
constexpr std::array<uint8_t, 16> kPrivateKeyPrefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// SubjectPublicKeyInfo: the algorithm, then the key as a BIT STRING.
constexpr std::array<uint8_t, 12> kPublicKeyPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                      0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr char kPrivateLabel[] = "PRIVATE KEY";
constexpr char kPublicLabel[] = "PUBLIC KEY";
constexpr size_t kPemLine = 64;

std::string Pem(const char* label, std::span<const uint8_t> der) {
    std::string base64(sodium_base64_ENCODED_LEN(der.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), der.data(), der.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.find('\0'));
    std::string pem = std::string("-----BEGIN ") + label + "-----\n";
    for (size_t at = 0; at < base64.size(); at += kPemLine) {
        pem += base64.substr(at, kPemLine) + "\n";
    }
    return pem + "-----END " + label + "-----\n";
}

// The DER bytes of the one block with this label: only blank space around it.
std::optional<std::vector<uint8_t>> PemBody(std::string_view pem, const char* label,
                                            size_t derSize) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string end = std::string("-----END ") + label + "-----";
    const auto blank = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    };
    const size_t first = pem.find(begin);
    const size_t last = pem.find(end);
    if (first == std::string_view::npos || last == std::string_view::npos || last < first ||
        !blank(pem.substr(0, first)) || !blank(pem.substr(last + end.size()))) {
        return std::nullopt;
    }
    const std::string_view body = pem.substr(first + begin.size(), last - first - begin.size());
    std::vector<uint8_t> der(derSize + 1);
    size_t length = 0;
    const char* bodyEnd = nullptr;
    if (sodium_base642bin(der.data(), der.size(), body.data(), body.size(), " \t\r\n", &length,
                          &bodyEnd, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        bodyEnd != body.data() + body.size() || length != derSize) {
        return std::nullopt;
    }
    der.resize(length);
    return der;
}

template <size_t N, size_t Prefix>
std::optional<std::array<uint8_t, N>> FixedDerKey(std::string_view pem, const char* label,
                                                  const std::array<uint8_t, Prefix>& prefix) {
    const std::optional<std::vector<uint8_t>> der = PemBody(pem, label, Prefix + N);
    if (!der || !std::equal(prefix.begin(), prefix.end(), der->begin())) {
        return std::nullopt;
    }
    std::array<uint8_t, N> key{};
    std::copy(der->begin() + Prefix, der->end(), key.begin());
    return key;
}

std::string ReadKeyFile(const std::filesystem::path& path) {
    if (const std::string problem = platform::sim::RegularFileProblem(path); !problem.empty()) {
        throw BuildError(problem);
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A key file is a few hundred bytes; a large file is no key.
    if (!in.good() && !in.eof()) {
        throw BuildError("cannot read " + path.string());
    }
    return text;
}

void WriteWhole(const std::filesystem::path& path, const std::string& text,
                std::filesystem::perms perms) {
    platform::ErrorOr<std::unique_ptr<platform::sim::OutputFile>> created =
        platform::sim::OutputFile::Create(path);
    if (!created) {
        throw BuildError(created.ErrorMessage());
    }
    const std::unique_ptr<platform::sim::OutputFile> out = created.Release();
    // Before the key is in it: the file is never readable by others.
    std::error_code ec;
    std::filesystem::permissions(out->TemporaryPath(), perms, ec);
    out->Write(text); // a failed write makes the commit fail with its reason
    if (const platform::ErrorOr<void> committed = out->Commit(); !committed) {
        throw BuildError(committed.ErrorMessage());
    }
}

} // namespace

std::string PrivateKeyPem(const SigningSeed& seed) {
    std::array<uint8_t, kPrivateKeyPrefix.size() + 32> der{};
    std::copy(kPrivateKeyPrefix.begin(), kPrivateKeyPrefix.end(), der.begin());
    std::copy(seed.begin(), seed.end(), der.begin() + kPrivateKeyPrefix.size());
    std::string pem = Pem(kPrivateLabel, der);
    sodium_memzero(der.data(), der.size());
    return pem;
}

std::string PublicKeyPem(const PublicKey& key) {
    std::array<uint8_t, kPublicKeyPrefix.size() + kPublicKeySize> der{};
    std::copy(kPublicKeyPrefix.begin(), kPublicKeyPrefix.end(), der.begin());
    std::copy(key.begin(), key.end(), der.begin() + kPublicKeyPrefix.size());
    return Pem(kPublicLabel, der);
}

std::optional<SigningSeed> ParsePrivateKeyPem(std::string_view pem) {
    return FixedDerKey<32>(pem, kPrivateLabel, kPrivateKeyPrefix);
}

std::optional<PublicKey> ParsePublicKeyPem(std::string_view pem) {
    return FixedDerKey<kPublicKeySize>(pem, kPublicLabel, kPublicKeyPrefix);
}

SigningSeed LoadPrivateKey(const std::filesystem::path& path, std::vector<std::string>& warnings) {
    const std::string text = ReadKeyFile(path);
    const std::optional<SigningSeed> seed = ParsePrivateKeyPem(text);
    if (!seed) {
        throw BuildError(path.string() + " holds no Ed25519 private key (PKCS#8 PEM, as " +
                         "'openssl genpkey -algorithm ed25519' writes it)");
    }
#ifndef _WIN32
    using std::filesystem::perms;
    std::error_code ec;
    const perms mode = std::filesystem::status(path, ec).permissions();
    if (!ec && (mode & (perms::group_all | perms::others_all)) != perms::none) {
        warnings.push_back("private key " + path.string() +
                           " may be read by others (chmod 600 it)");
    }
#else
    (void)warnings;
#endif
    return *seed;
}

PublicKey LoadPublicKey(const std::filesystem::path& path) {
    const std::optional<PublicKey> key = ParsePublicKeyPem(ReadKeyFile(path));
    if (!key) {
        throw BuildError(path.string() + " holds no Ed25519 public key (SubjectPublicKeyInfo " +
                         "PEM, as 'openssl pkey -pubout' writes it)");
    }
    return *key;
}

PublicKey LoadAnyKey(const std::filesystem::path& path) {
    const std::string text = ReadKeyFile(path);
    if (const std::optional<PublicKey> key = ParsePublicKeyPem(text)) {
        return *key;
    }
    if (const std::optional<SigningSeed> seed = ParsePrivateKeyPem(text)) {
        return PublicKeyOfSeed(*seed);
    }
    throw BuildError(path.string() + " holds no Ed25519 key in PEM form");
}

void WriteKeyPair(const std::filesystem::path& privatePath, const std::filesystem::path& publicPath,
                  const SigningSeed& seed) {
    using std::filesystem::perms;
    std::string privatePem = PrivateKeyPem(seed);
    WriteWhole(privatePath, privatePem, perms::owner_read | perms::owner_write);
    sodium_memzero(privatePem.data(), privatePem.size());
    WriteWhole(publicPath, PublicKeyPem(PublicKeyOfSeed(seed)),
               perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

} // namespace fwpack
