// The signature block's reader and the device's keys and version files over
// arbitrary bytes: a block either parses into fields that write back to the
// same bytes, or is refused; a package the judgement accepts carries a
// signature that really verifies with the trusted key.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/package/SigningTestSupport.h"

namespace {

void CheckBlock(std::span<const uint8_t> package, const TrustedKeys& keys, const PublicKey& key) {
    SignatureBlock block;
    const BlockStatus status = ParsePackageSignature(package, block);
    if (package.size() < PackageHeader::kSize) {
        QXFUZZ_CHECK(status == BlockStatus::Absent);
        return;
    }
    PackageHeader header;
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    if (status == BlockStatus::Ok) {
        QXFUZZ_CHECK(block.start == PackageDataEnd(header));
        QXFUZZ_CHECK(block.start + block.manifestBytes.size() +
                         block.signatures.size() * kSignatureEntrySize + kSignatureFooterSize ==
                     package.size());
        QXFUZZ_CHECK(SerializeManifest(block.manifest) == block.manifestBytes);
    }
    const TrustVerdict verdict = JudgeSignatureBlock(status, block, header, keys, 3);
    if (verdict.Accepted()) {
        const std::vector<uint8_t> message = SignedMessage(block.manifestBytes);
        QXFUZZ_CHECK(std::any_of(block.signatures.begin(), block.signatures.end(),
                                 [&](const PackageSignature& s) {
                                     return VerifyPackageSignature(key, message, s.signature);
                                 }));
        QXFUZZ_CHECK(block.manifest.securityVersion >= 3);
        QXFUZZ_CHECK(PartMatches(block.manifest, PackagePart::Header, header.bytes));
    }
}

void CheckDeviceFiles(std::string_view text) {
    const TrustedKeys keys = ParseTrustedKeys(text);
    for (const TrustedKey& k : keys.keys) {
        QXFUZZ_CHECK(KeyIdOf(k.key) == k.id);
    }
    if (const std::optional<uint64_t> version = ParseSecurityVersion(text)) {
        QXFUZZ_CHECK(ParseSecurityVersion(SecurityVersionText(*version)) == version);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PublicKey key = PublicKeyOfSeed(qxtest::TestSeed(1));
    static const TrustedKeys keys = ParseTrustedKeys(TrustedKeyLine(key, KeyState::Trusted));
    const std::span<const uint8_t> input(data, size);
    CheckBlock(input, keys, key);
    CheckDeviceFiles(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
