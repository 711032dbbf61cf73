// The signature block's format and the device's own files, without a device:
// the library's answers on published vectors, the strict reading of the
// manifest, the footer and the keys file, and the paths a package may not write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/ZipCrc32.h"
#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "platform/Text.h"
#include "tests/package/SigningTestSupport.h"
#include "tools/common/Bytes.h"

namespace qxtest {
namespace {

// RFC 8032, 7.1, tests 1 and 2; FIPS 180-2's "abc".
TEST(PackageSignatureLibrary, AnswersThePublishedVectors) {
    SigningSeed seed{};
    ASSERT_TRUE(ParseHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", seed));
    const PublicKey key = PublicKeyOfSeed(seed);
    EXPECT_EQ(HexText(key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const PackageSignatureBytes signature = SignWithSeed(seed, {});
    EXPECT_EQ(HexText(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
              "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(VerifyPackageSignature(key, {}, signature));
    const Bytes one = {0x72};
    EXPECT_FALSE(VerifyPackageSignature(key, one, signature));

    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(HexText(ComputeSha256(abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Stream stream;
    stream.Add(std::span(abc).first(1));
    stream.Add(std::span(abc).subspan(1));
    EXPECT_EQ(stream.Finish(), ComputeSha256(abc));
}

PackageManifest SampleManifest() {
    PackageManifest manifest;
    manifest.securityVersion = 0x0102030405060708;
    manifest.product = "QX40";
    manifest.displayVersion = "버전 1.0";
    manifest.Part(PackagePart::Header).size = PackageHeader::kSize;
    manifest.Part(PackagePart::OsArchive) = {1000, ComputeSha256(Bytes{1})};
    manifest.Part(PackagePart::AppArchive) = {22, ComputeSha256(Bytes{2})};
    return manifest;
}

TEST(PackageManifestFormat, ReadsBackWhatItWrites) {
    const PackageManifest manifest = SampleManifest();
    const Bytes bytes = SerializeManifest(manifest);
    ASSERT_EQ(bytes.size(), kManifestSize);
    // The fields where other signers find them.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QXMF");
    EXPECT_EQ(bytes[8], 0x08);
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 20), "QX40");
    EXPECT_EQ(tools::Le32(bytes, 120), 1000u);
    PackageManifest read;
    ASSERT_TRUE(ParseManifest(bytes, read));
    EXPECT_EQ(read, manifest);
}

TEST(PackageManifestFormat, RefusesEveryFieldOutsideItsRules) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"Magic", [](Bytes& b) { b[0] = 'X'; }},
        {"FormatVersion", [](Bytes& b) { b[4] = 2; }},
        {"ReservedNotZero", [](Bytes& b) { b[6] = 1; }},
        {"EmptyProduct", [](Bytes& b) { std::fill_n(b.begin() + 16, 32, 0); }},
        {"BlankInProduct", [](Bytes& b) { b[17] = ' '; }},
        {"BytesAfterTheProductsEnd", [](Bytes& b) { b[40] = 'Z'; }},
        {"ControlInDisplayVersion", [](Bytes& b) { b[48] = '\n'; }},
        {"DisplayVersionNoUtf8", [](Bytes& b) { b[48] = 0xC0; }},
        {"HeaderSizeNot78", [](Bytes& b) { b[80] = 77; }},
        {"OneByteShort", [](Bytes& b) { b.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = SerializeManifest(SampleManifest());
        c.change(bytes);
        PackageManifest read;
        EXPECT_FALSE(ParseManifest(bytes, read));
    }
}

// A block of one signature over the sample manifest.
Bytes SampleBlock() {
    const Bytes manifest = SerializeManifest(SampleManifest());
    const std::vector<PackageSignature> signatures = {{KeyId{1, 2, 3, 4, 5, 6, 7, 8}, {}}};
    return SerializeSignatureBlock(manifest, signatures);
}

// The footer's checksum made to hold again after a change of its fields.
void Reseal(Bytes& block) {
    const size_t footer = block.size() - kSignatureFooterSize;
    tools::Put32(block, footer + 20, ZipCrc32(0, block.data() + footer, 20));
}

TEST(SignatureBlockFormat, ParsesWhereItStartsAndNowhereElse) {
    const Bytes block = SampleBlock();
    ASSERT_EQ(block.size(), kManifestSize + kSignatureEntrySize + kSignatureFooterSize);
    SignatureBlock parsed;
    ASSERT_EQ(ParseSignatureBlock(block, 500, 500, parsed), BlockStatus::Ok);
    EXPECT_EQ(parsed.manifest, SampleManifest());
    ASSERT_EQ(parsed.signatures.size(), 1u);
    EXPECT_EQ(parsed.signatures[0].keyId[7], 8);
    EXPECT_EQ(ParseSignatureBlock(block, 500, 501, parsed), BlockStatus::Misplaced);
}

TEST(SignatureBlockFormat, RefusesAFooterThatDoesNotHold) {
    const size_t footer = SampleBlock().size() - kSignatureFooterSize;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        BlockStatus status;
    };
    const Case cases[] = {
        {"NoMagic", [&](Bytes& b) { b[footer] = 'q'; }, BlockStatus::Absent},
        {"Checksum", [&](Bytes& b) { b[footer + 20] ^= 1; }, BlockStatus::Damaged},
        {"FormatVersion2",
         [&](Bytes& b) {
             b[footer + 8] = 2;
             Reseal(b);
         },
         BlockStatus::UnknownFormat},
        {"NoSignature",
         [&](Bytes& b) {
             b[footer + 10] = 0;
             Reseal(b);
         },
         BlockStatus::Damaged},
        {"SeventeenSignatures",
         [&](Bytes& b) {
             b[footer + 10] = 17;
             tools::Put32(b, footer + 16, 200 + 17 * 72 + 24);
             Reseal(b);
         },
         BlockStatus::Damaged},
        {"ManifestLengthOfAnotherFormat",
         [&](Bytes& b) {
             tools::Put32(b, footer + 12, 199);
             tools::Put32(b, footer + 16, 199 + 72 + 24);
             Reseal(b);
         },
         BlockStatus::Damaged},
        {"BlockLengthDisagrees",
         [&](Bytes& b) {
             tools::Put32(b, footer + 16, 297);
             Reseal(b);
         },
         BlockStatus::Damaged},
        {"BlockLongerThanTheBytes",
         [&](Bytes& b) {
             b[footer + 10] = 2;
             tools::Put32(b, footer + 16, 200 + 2 * 72 + 24);
             Reseal(b);
         },
         BlockStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = SampleBlock();
        c.change(block);
        SignatureBlock parsed;
        EXPECT_EQ(ParseSignatureBlock(block, 0, 0, parsed), c.status);
    }
}

constexpr uint32_t kArchiveAt = 128;
constexpr uint32_t kArchiveSize = 500;

// A header and 500 archive bytes (an application archive of `appSize` as the
// header says), then `after`.
Bytes PackageWith(const Bytes& after, uint64_t appSize = kArchiveSize) {
    PackageHeader header = PackageHeader::Built();
    header.SetFlashArchive(kArchiveAt, 0);
    header.SetAppArchive(kArchiveAt, appSize);
    Bytes bytes(kArchiveAt + kArchiveSize, 0x5A);
    std::copy_n(header.bytes, PackageHeader::kSize, bytes.begin());
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

// The device reads the block where the archives end and nowhere else.
TEST(SignatureBlockPlace, IsWhereTheArchivesEnd) {
    const Bytes block = SampleBlock();
    const Bytes largest =
        SignedBlock(SampleManifest(), std::vector<SigningSeed>(kMaxPackageSignatures, TestSeed(1)));
    ASSERT_EQ(largest.size(), kMaxSignatureBlockSize);
    const Bytes junk(kMaxSignatureBlockSize, 0x33);
    const auto joined = [](Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    struct Case {
        const char* name;
        Bytes package;
        BlockStatus status;
    };
    const Case cases[] = {
        {"NothingAfterTheArchives", PackageWith({}), BlockStatus::Absent},
        {"OneSignature", PackageWith(block), BlockStatus::Ok},
        {"SixteenSignatures", PackageWith(largest), BlockStatus::Ok},
        {"TwoBlocks", PackageWith(joined(block, block)), BlockStatus::Misplaced},
        {"BytesBeforeTheBlock", PackageWith(joined(Bytes(3, 0), block)), BlockStatus::Misplaced},
        {"BytesAfterTheBlock", PackageWith(joined(block, Bytes(3, 0))), BlockStatus::Absent},
        // The header claims 10 bytes of the block for the archive.
        {"StartingInsideTheArchive", PackageWith(block, kArchiveSize + 10), BlockStatus::Misplaced},
        // More than any block after the archive: the device reads no further.
        {"BeyondTheLargestBlock", PackageWith(joined(junk, block)), BlockStatus::Absent},
        {"ArchiveEndingBeyondWhatTheDeviceAddresses",
         PackageWith(block, kAddressablePackageBytes - kArchiveAt + 1), BlockStatus::Absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureBlock parsed;
        EXPECT_EQ(ParsePackageSignature(c.package, parsed), c.status);
        if (c.status == BlockStatus::Ok) {
            EXPECT_EQ(parsed.start, kArchiveAt + kArchiveSize);
        }
    }
}

TEST(TrustedKeysFile, ReadsKeysAndPassesOverLinesThatAreNone) {
    const PublicKey a = PublicKeyOfSeed(TestSeed(1));
    const PublicKey b = PublicKeyOfSeed(TestSeed(2));
    const std::string lineA = TrustedKeyLine(a, KeyState::Trusted);
    const std::string idA = KeyIdText(KeyIdOf(a));
    const std::string text = "# keys\n\n" + lineA +                  // 1-3
                             TrustedKeyLine(b, KeyState::Revoked) +  // 4
                             idA + " " + HexText(b) + "\n" +         // 5: id of another key
                             idA + " " + HexText(a) + " retired\n" + // 6: unknown word
                             idA + "\n" +                            // 7: no key
                             "  " + idA + "\t" + HexText(a) + " revoked\r\n"; // 8: revokes a
    const TrustedKeys keys = ParseTrustedKeys(text);
    ASSERT_EQ(keys.keys.size(), 2u);
    EXPECT_EQ(keys.badLines, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(keys.Find(KeyIdOf(a))->state, KeyState::Revoked);
    EXPECT_EQ(keys.Find(KeyIdOf(b))->state, KeyState::Revoked);
    EXPECT_FALSE(keys.HasUsableKey());
    EXPECT_TRUE(ParseTrustedKeys(lineA).HasUsableKey());
    EXPECT_EQ(lineA.size(), 16 + 1 + 64 + 1);
}

TEST(SecurityVersionFile, IsOneDecimalNumber) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"0\n", 0},
        {"7", 7},
        {"12\r\n", 12},
        {"18446744073709551615\n", UINT64_MAX},
        {"18446744073709551616\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"-1\n", std::nullopt},
        {" 3\n", std::nullopt},
        {"3\n\n", std::nullopt},
        {"0x10\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSecurityVersion(c.text), c.value);
    }
}

TEST(DeviceTrustPaths, AreFoundUnderEverySpellingTheFileSystemTakes) {
    struct Case {
        const char16_t* path;
        bool trusted;
    };
    const Case cases[] = {
        {u"QX40/trusted_keys.txt", true},     {u"qx40\\TRUSTED_KEYS.TXT", true},
        {u"QX40//./trusted_keys.txt", true},  {u"QX40/trusted_keys.txt. ", true},
        {u"QX40/trusted_keys.txt/", true},    {u"QX40/trusted_keys.txt/inside", true},
        {u"QX40/security_version.txt", true}, {u"QX40./Security_Version.txt", true},
        {u"QX40/textres_kor.txt", false},     {u"QX40/trusted_keys.txt.old", false},
        {u"trusted_keys.txt", false},         {u"BIN/QX40/trusted_keys.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
        EXPECT_EQ(IsDeviceTrustPath(c.path), c.trusted);
    }
}

} // namespace
} // namespace qxtest
