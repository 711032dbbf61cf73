// fwpack's signing against OpenSSL's command line: signatures OpenSSL
// verifies, keys in the same files, a signing command that is OpenSSL, and
// every way a signing command can fail; re-signing replaces the block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "tests/package/SigningTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/Portable.h"
#include "tests/support/TempFolder.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/PackageSigner.h"
#include "tools/fwpack/lib/SignCommand.h"
#include "tools/fwpack/lib/SigningCommands.h"
#include "tools/fwpack/lib/SigningKeys.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

Bytes SmallPackage(uint8_t appByte = 1) {
    fwpack::PackageInput input;
    input.appFiles["BIN/app.exe"] = {appByte, 2, 3};
    return fwpack::BuildPackage(input);
}

// Signs with OpenSSL: the bytes on standard input go to a file first, since
// OpenSSL signs Ed25519 in one piece and needs to know the length.
constexpr char kOpenSslSigner[] = R"(#!/bin/sh
t=$(mktemp) || exit 1
cat >"$t"
openssl pkeyutl -sign -rawin -inkey "$1" -in "$t"
s=$?
rm -f "$t"
exit $s
)";

class SigningTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("openssl version", nullptr) != 0) {
            GTEST_SKIP() << "openssl is not installed";
        }
    }
    fs::path OurKey(uint8_t number) {
        const fs::path key = folder / ("ours" + std::to_string(number) + ".pem");
        fwpack::WriteKeyPair(key, folder / ("ours" + std::to_string(number) + ".pub.pem"),
                             TestSeed(number));
        return key;
    }
    fs::path OpenSslKey(const std::string& name, const char* algorithm = "ed25519") {
        const fs::path key = folder / (name + ".pem");
        EXPECT_EQ(RunCommand(std::string("openssl genpkey -algorithm ") + algorithm + " -out '" +
                                 key.string() + "' && openssl pkey -in '" + key.string() +
                                 "' -pubout -out '" + (folder / (name + ".pub.pem")).string() + "'",
                             nullptr),
                  0);
        return key;
    }
    TempFolder folder;
};

TEST_F(SigningTools, OpenSslVerifiesOurSignatures) {
    const fs::path key = OurKey(1);
    fwpack::SigningOptions options;
    options.signers.push_back({fwpack::Signer::Kind::KeyFile, key, {}, {}});
    std::vector<std::string> warnings;
    const fwpack::SignedPackage signedPackage =
        fwpack::SignPackage(SmallPackage(), options, std::nullopt, warnings);
    SignatureBlock block;
    ASSERT_EQ(ParsePackageSignature(signedPackage.bytes, block), BlockStatus::Ok);
    const Bytes message = SignedMessage(block.manifestBytes);
    const auto& signature = block.signatures.at(0).signature;
    folder.Write("message", std::string(message.begin(), message.end()));
    folder.Write("signature", std::string(signature.begin(), signature.end()));
    Bytes changed = message;
    changed.at(sizeof(kSignatureDomain) + 8) ^= 1; // the security version
    folder.Write("changed", std::string(changed.begin(), changed.end()));
    const std::string verify = "openssl pkeyutl -verify -rawin -pubin -inkey '" +
                               (folder / "ours1.pub.pem").string() + "' -sigfile '" +
                               (folder / "signature").string() + "' -in ";
    std::string output;
    EXPECT_EQ(RunCommand(verify + "'" + (folder / "message").string() + "'", &output), 0);
    EXPECT_NE(output.find("Signature Verified Successfully"), std::string::npos) << output;
    EXPECT_NE(RunCommand(verify + "'" + (folder / "changed").string() + "'", nullptr), 0);
}

TEST_F(SigningTools, KeysAreTheFilesOpenSslMakesAndReads) {
    // OpenSSL's key in our reader, and the public half as OpenSSL derives it.
    const fs::path theirs = OpenSslKey("theirs");
    std::vector<std::string> warnings;
    const SigningSeed seed = fwpack::LoadPrivateKey(theirs, warnings);
    EXPECT_EQ(fwpack::LoadPublicKey(folder / "theirs.pub.pem"), PublicKeyOfSeed(seed));
    // Our key pair in OpenSSL: the same public key file, byte for byte.
    const fs::path ours = OurKey(2);
    ASSERT_EQ(RunCommand("openssl pkey -in '" + ours.string() + "' -pubout -out '" +
                             (folder / "derived.pem").string() + "'",
                         nullptr),
              0);
    EXPECT_EQ(FileText(folder / "derived.pem"), FileText(folder / "ours2.pub.pem"));
    EXPECT_EQ(fs::status(ours).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

TEST_F(SigningTools, KeyFilesOfAnyOtherFormAreRefused) {
    OpenSslKey("x25519", "x25519");
    const std::string ours = FileText(OurKey(3));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"X25519Key", FileText(folder / "x25519.pem")},
        {"PublicKeyAsPrivate", FileText(folder / "ours3.pub.pem")},
        {"TextAfterTheBlock", ours + "more\n"},
        {"BodyCut", ours.substr(0, 40) + ours.substr(ours.find("-----END"))},
        {"Empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.Write("bad.pem", c.text);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        std::vector<std::string> warnings;
        EXPECT_THROW(fwpack::LoadPrivateKey(file, warnings), fwpack::BuildError);
    }
    // A private key that others may read is used, with a warning.
    const fs::path open = folder.Write("open.pem", ours);
    fs::permissions(open, fs::perms::others_read, fs::perm_options::add);
    std::vector<std::string> warnings;
    fwpack::LoadPrivateKey(open, warnings);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SigningTools, ASigningCommandSignsWithOpenSsl) {
    const fs::path key = OpenSslKey("module");
    const fs::path script = folder.Write("sign.sh", kOpenSslSigner);
    fwpack::SigningOptions options;
    options.signers.push_back({fwpack::Signer::Kind::Command,
                               {},
                               "sh '" + script.string() + "' '" + key.string() + "'",
                               folder / "module.pub.pem"});
    std::vector<std::string> warnings;
    const fwpack::SignedPackage signedPackage =
        fwpack::SignPackage(SmallPackage(), options, std::nullopt, warnings);
    // A device that trusts the module's key takes it.
    const TrustedKeys keys = ParseTrustedKeys(
        TrustedKeyLine(fwpack::LoadPublicKey(folder / "module.pub.pem"), KeyState::Trusted));
    SignatureBlock block;
    const BlockStatus status = ParsePackageSignature(signedPackage.bytes, block);
    PackageHeader header;
    std::copy_n(signedPackage.bytes.begin(), PackageHeader::kSize, header.bytes);
    EXPECT_TRUE(JudgeSignatureBlock(status, block, header, keys, 0).Accepted());
}

TEST_F(SigningTools, AFailingOrShortSigningCommandIsAnError) {
    OpenSslKey("other");
    const fs::path script = folder.Write("sign.sh", kOpenSslSigner);
    OurKey(4);
    struct Case {
        const char* name;
        std::string command;
        const char* error;
    };
    const Case cases[] = {
        {"EndsWithAStatus", "false", "ended with status 1"},
        {"ShortAnswer", "sh -c 'printf abc'", "wrote 3 bytes, not a 64-byte signature"},
        {"LongAnswer", "head -c 100 /dev/zero", "wrote more than 64 bytes"},
        {"NoSuchProgram", "qx-no-such-signer", "cannot start the signing command"},
        {"UnclosedQuote", "sh -c 'printf", "unclosed quote"},
        {"AnotherKeysSignature",
         "sh '" + script.string() + "' '" + (folder / "other.pem").string() + "'",
         "does not verify with its public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwpack::SigningOptions options;
        options.signers.push_back(
            {fwpack::Signer::Kind::Command, {}, c.command, folder / "ours4.pub.pem"});
        std::vector<std::string> warnings;
        try {
            fwpack::SignPackage(SmallPackage(), options, std::nullopt, warnings);
            ADD_FAILURE() << "signed";
        } catch (const fwpack::BuildError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}

TEST(SignCommandWords, AreSplitWithoutAShell) {
    struct Case {
        const char* command;
        std::optional<std::vector<std::string>> words;
    };
    const Case cases[] = {
        {"signer --key 7", std::vector<std::string>{"signer", "--key", "7"}},
        {"  a\t'b c'  \"d 'e'\" ", std::vector<std::string>{"a", "b c", "d 'e'"}},
        {"x'y'z", std::vector<std::string>{"xyz"}},
        {"a $HOME `id` ;b", std::vector<std::string>{"a", "$HOME", "`id`", ";b"}},
        {"'open", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(fwpack::SplitCommand(c.command), c.words);
    }
}

TEST_F(SigningTools, ResigningReplacesTheBlock) {
    const fs::path first = OurKey(5);
    const fs::path second = OurKey(6);
    const fs::path package = folder.Write("p.fwd", "");
    const Bytes data = SmallPackage();
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    ASSERT_EQ(fwpack::RunSign({package.string(), "--key", first.string(), "--security-version", "3",
                               "--product", "QX41"}),
              0);
    ASSERT_EQ(fwpack::RunSign({package.string(), "--key", second.string()}), 0);
    const std::string text = FileText(package);
    const Bytes bytes(text.begin(), text.end());
    SignatureBlock block;
    ASSERT_EQ(ParsePackageSignature(bytes, block), BlockStatus::Ok);
    EXPECT_EQ(block.start, data.size());
    ASSERT_EQ(block.signatures.size(), 1u);
    EXPECT_EQ(block.signatures[0].keyId, KeyIdOf(PublicKeyOfSeed(TestSeed(6))));
    EXPECT_EQ(block.manifest.securityVersion, 3u); // kept from the old block
    EXPECT_EQ(block.manifest.product, "QX41");

    // Bytes after the archives that are no block are not signed over.
    std::ofstream(package, std::ios::binary | std::ios::app) << "tail";
    EXPECT_EQ(fwpack::RunSign({package.string(), "--key", second.string()}), 1);
}

} // namespace
} // namespace qxtest
