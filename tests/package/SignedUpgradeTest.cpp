// Signed packages on a simulated device: with the keys file only what a trusted
// key signed is installed, every refusal comes before the first write; without
// it a package runs as it always did, its signature block ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/ZipCrc32.h"
#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "package/UpgradeSteps.h"
#include "tests/package/SigningTestSupport.h"
#include "tests/package/UpgradeTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

constexpr char kPackageFile[] = "SD Card/VTQX40FWDATA.FWD";
constexpr char kKeysFile[] = "NAND Flash/QX40/trusted_keys.txt";
constexpr char kVersionFile[] = "NAND Flash/QX40/security_version.txt";
const Panel kBadSignaturePanel{"Error", "UpgradeFileBadSignature", 1};

const SigningSeed kMaker = TestSeed(1);
const SigningSeed kStranger = TestSeed(2);
const SigningSeed kNextMaker = TestSeed(3);

// A package without block: an NK image and two application files. The same
// sizes with other seeds give other bytes of the same layout.
Bytes PackageData(uint32_t nkSeed = 7, uint8_t appByte = 1,
                  const std::map<std::string, Bytes>& extraFiles = {}) {
    fwpack::PackageInput input;
    input.osImages["NK.NB0"] = FakeNkImage(0x3000, 0x80001000, 0x100, nkSeed);
    input.appFiles["BIN/app.exe"] = PatternBytes(0x800, appByte);
    input.appFiles["notes.txt"] = {'n', 'o', 't', 'e', 's'};
    for (const auto& [path, bytes] : extraFiles) {
        input.appFiles[path] = bytes;
    }
    return fwpack::BuildPackage(input);
}

PackageHeader HeaderOf(const Bytes& package) {
    PackageHeader header;
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    return header;
}

size_t BlockStart(const Bytes& package) {
    return static_cast<size_t>(PackageDataEnd(HeaderOf(package)));
}

void Flip(Bytes& package, size_t at) {
    package.at(at) ^= 0x10;
}

// Every file below the device's root, with its bytes.
std::map<std::string, std::string> FilesOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).generic_string()] = FileText(entry.path());
        }
    }
    return files;
}

struct RunOutcome {
    int32_t result = 0;
    std::vector<Panel> panels;
    bool logged(const std::string& text) const {
        for (const std::string& line : log) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> log;
    uint64_t flashChanges = 0; // erases and programs
};

class SignedUpgrade : public FlashFixture {
protected:
    void Provision(const std::vector<std::pair<SigningSeed, KeyState>>& keys,
                   std::optional<uint64_t> storedVersion = std::nullopt) {
        device.WriteFile(kKeysFile, KeysFileOf(keys));
        if (storedVersion) {
            device.WriteFile(kVersionFile, SecurityVersionText(*storedVersion));
        }
    }
    void PutPackage(const Bytes& package) {
        device.WriteFile(kPackageFile, std::string(package.begin(), package.end()));
    }
    // The controller's header check, then the worker's steps.
    RunOutcome Run(std::function<void(FakeContext&)> onProgress = {}) {
        DebugCapture capture;
        Chip().ResetCounters();
        FakeContext context(0);
        context.onProgress = std::move(onProgress);
        RunOutcome outcome;
        if (CheckPackageHeader(context) == 1) {
            outcome.result = RunUpgradeSteps(context);
        }
        outcome.panels = context.panels;
        outcome.log = capture.Lines();
        const auto& counters = Chip().Counters();
        outcome.flashChanges = counters.blockErases + counters.pagePrograms;
        return outcome;
    }
    // A refusal before any write: the panel, the log line, no flash operation
    // and every file as it was.
    void ExpectRefusedUntouched(const std::string& reason) {
        const auto filesBefore = FilesOf(device.Fs());
        const RunOutcome outcome = Run();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.panels, std::vector<Panel>{kBadSignaturePanel});
        EXPECT_TRUE(outcome.logged("Package refused : " + reason)) << reason;
        EXPECT_EQ(outcome.flashChanges, 0u);
        EXPECT_EQ(FilesOf(device.Fs()), filesBefore);
    }
    bool Installed() { return fs::exists(device.Host("NAND Flash/BIN/app.exe")); }
};

// ---------------------------------------------------------------------------
// The tampered packages, each on a device with keys and on one without.

struct TamperCase {
    const char* name;
    std::function<Bytes()> package;
    // The device with keys: the maker trusted (and the stranger revoked where
    // the case says so), the stored security version.
    bool strangerRevoked;
    std::optional<uint64_t> storedVersion;
    const char* refusal; // null: installed
    // The device without keys: its result and failure panel.
    int32_t keylessResult;
    const char* keylessPanel;
};

Bytes Signed() {
    return SignedWith(PackageData(), {kMaker});
}

const TamperCase kTamperCases[] = {
    {"SignedByTheMaker", Signed, false, std::nullopt, nullptr, 1, nullptr},
    {"HeaderByte",
     [] {
         Bytes p = Signed();
         Flip(p, PackageHeader::kOsVersionAt);
         return p;
     },
     false, std::nullopt, "hash mismatch of the header", 1, nullptr},
    {"OsArchiveByte",
     [] {
         Bytes p = Signed();
         Flip(p, HeaderOf(p).FlashArchiveOffset() + 0x1000);
         return p;
     },
     false, std::nullopt, "hash mismatch of the OS archive", 0, "UpgradeFileNotExist"},
    // A whole other OS archive of the same size, with entries whose checksums
    // hold: what a device without keys cannot tell.
    {"OsArchiveReplaced",
     [] {
         Bytes p = Signed();
         const Bytes other = PackageData(99);
         const PackageHeader h = HeaderOf(p);
         std::copy_n(other.begin() + h.FlashArchiveOffset(), h.FlashArchiveSize(),
                     p.begin() + h.FlashArchiveOffset());
         return p;
     },
     false, std::nullopt, "hash mismatch of the OS archive", 1, nullptr},
    {"ApplicationArchiveByte",
     [] {
         Bytes p = Signed();
         Flip(p, HeaderOf(p).AppArchiveOffset() + 0x200);
         return p;
     },
     false, std::nullopt, "hash mismatch of the application archive", 0, "UpgradeFail"},
    {"ApplicationArchiveReplaced",
     [] {
         Bytes p = Signed();
         const Bytes other = PackageData(7, 42);
         const PackageHeader h = HeaderOf(p);
         std::copy_n(other.begin() + h.AppArchiveOffset(), h.AppArchiveSize(),
                     p.begin() + h.AppArchiveOffset());
         return p;
     },
     false, std::nullopt, "hash mismatch of the application archive", 1, nullptr},
    {"ManifestByte",
     [] {
         Bytes p = Signed();
         Flip(p, BlockStart(p) + 8); // the security version
         return p;
     },
     false, std::nullopt, "bad signature", 1, nullptr},
    {"SignatureByte",
     [] {
         Bytes p = Signed();
         Flip(p, BlockStart(p) + kManifestSize + kKeyIdSize + 20);
         return p;
     },
     false, std::nullopt, "bad signature", 1, nullptr},
    {"FooterByte",
     [] {
         Bytes p = Signed();
         Flip(p, p.size() - 8); // the block length, under the footer's checksum
         return p;
     },
     false, std::nullopt, "signature block damaged", 1, nullptr},
    {"BlockCutShort",
     [] {
         Bytes p = Signed();
         p.erase(p.end() - 40, p.end());
         return p;
     },
     false, std::nullopt, "unsigned package", 1, nullptr},
    // A footer whose checksum holds but whose lengths reach before the file.
    {"LengthsOutsideTheFile",
     [] {
         Bytes p = Signed();
         const size_t footer = p.size() - kSignatureFooterSize;
         tools::Put32(p, footer + 12, 0xFFFFFF00);
         tools::Put32(p, footer + 16, 0xFFFFFF00 + kSignatureEntrySize + kSignatureFooterSize);
         tools::Put32(p, footer + 20, ZipCrc32(0, p.data() + footer, 20));
         return p;
     },
     false, std::nullopt, "signature block damaged", 1, nullptr},
    {"TwoBlocks",
     [] {
         Bytes p = Signed();
         const Bytes block(p.begin() + static_cast<std::ptrdiff_t>(BlockStart(p)), p.end());
         p.insert(p.end(), block.begin(), block.end());
         return p;
     },
     false, std::nullopt, "signature block not right after the archives", 1, nullptr},
    {"Unsigned", [] { return PackageData(); }, false, std::nullopt, "unsigned package", 1, nullptr},
    {"UnknownKey", [] { return SignedWith(PackageData(), {kStranger}); }, false, std::nullopt,
     "signed by an unknown key", 1, nullptr},
    {"RevokedKey", [] { return SignedWith(PackageData(), {kStranger}); }, true, std::nullopt,
     "signed by a revoked key", 1, nullptr},
    {"LowerSecurityVersion", Signed, false, 6, "older security version", 1, nullptr},
    {"EqualSecurityVersion", Signed, false, 5, nullptr, 1, nullptr},
    {"TwoKeysOneTrusted",
     [] {
         return SignedWith(PackageData(), {kStranger, kMaker});
     },
     false, std::nullopt, nullptr, 1, nullptr},
    {"OtherProduct", [] { return SignedWith(PackageData(), {kMaker}, 5, "QX50"); }, false,
     std::nullopt, "made for another product than QX40", 1, nullptr},
};

class TamperedPackage : public SignedUpgrade, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedPackage, OnADeviceWithKeys) {
    const TamperCase& c = GetParam();
    std::vector<std::pair<SigningSeed, KeyState>> keys = {{kMaker, KeyState::Trusted}};
    if (c.strangerRevoked) {
        keys.push_back({kStranger, KeyState::Revoked});
    }
    Provision(keys, c.storedVersion);
    PutPackage(c.package());
    if (c.refusal != nullptr) {
        ExpectRefusedUntouched(c.refusal);
        return;
    }
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.panels.empty());
    EXPECT_TRUE(Installed());
    EXPECT_EQ(device.ReadFile(kVersionFile), "5\n");
}

TEST_P(TamperedPackage, OnADeviceWithoutKeys) {
    const TamperCase& c = GetParam();
    PutPackage(c.package());
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.result, c.keylessResult);
    if (c.keylessPanel == nullptr) {
        EXPECT_TRUE(outcome.panels.empty());
    } else {
        EXPECT_EQ(outcome.panels, std::vector<Panel>({{"Error", c.keylessPanel, 1}}));
    }
    EXPECT_TRUE(outcome.logged("Package signature not checked : no trusted keys on the device"));
    EXPECT_FALSE(fs::exists(device.Host(kVersionFile)));
}

INSTANTIATE_TEST_SUITE_P(Table, TamperedPackage, ::testing::ValuesIn(kTamperCases), CaseName());

// ---------------------------------------------------------------------------
// The keys and the version change only with a whole successful run.

TEST_F(SignedUpgrade, RotationTrustsTheNewKeyAndNoLongerTheOld) {
    Provision({{kMaker, KeyState::Trusted}});
    const std::string rotated = KeysFileOf({{kNextMaker, KeyState::Trusted}});
    PutPackage(SignedWith(
        PackageData(7, 1, {{"QX40/trusted_keys.txt", Bytes(rotated.begin(), rotated.end())}}),
        {kMaker}));
    ASSERT_EQ(Run().result, 1);
    EXPECT_EQ(device.ReadFile(kKeysFile), rotated);

    PutPackage(SignedWith(PackageData(8), {kMaker}));
    ExpectRefusedUntouched("signed by an unknown key");
    PutPackage(SignedWith(PackageData(8), {kNextMaker}));
    EXPECT_EQ(Run().result, 1);
}

TEST_F(SignedUpgrade, RevocationRefusesTheRevokedKeyAfterwards) {
    Provision({{kMaker, KeyState::Trusted}, {kNextMaker, KeyState::Trusted}});
    const std::string revoked =
        KeysFileOf({{kMaker, KeyState::Revoked}, {kNextMaker, KeyState::Trusted}});
    PutPackage(SignedWith(
        PackageData(7, 1, {{"QX40/trusted_keys.txt", Bytes(revoked.begin(), revoked.end())}}),
        {kMaker}));
    ASSERT_EQ(Run().result, 1);
    PutPackage(SignedWith(PackageData(8), {kMaker}));
    ExpectRefusedUntouched("signed by a revoked key");
}

TEST_F(SignedUpgrade, ACarriedKeysFileThatLeavesNoUsableKeyIsRefused) {
    struct Case {
        const char* name;
        std::string keys;
        const char* refusal;
    };
    const Case cases[] = {
        {"LastKeyRevoked", KeysFileOf({{kMaker, KeyState::Revoked}}),
         "the keys file it carries leaves no trusted key"},
        {"Empty", "# nothing\n", "the keys file it carries leaves no trusted key"},
        {"ALineThatIsNoKey", KeysFileOf({{kMaker, KeyState::Trusted}}) + "0011 ff\n",
         "the keys file it carries is damaged"},
    };
    Provision({{kMaker, KeyState::Trusted}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutPackage(SignedWith(
            PackageData(7, 1, {{"QX40/trusted_keys.txt", Bytes(c.keys.begin(), c.keys.end())}}),
            {kMaker}));
        ExpectRefusedUntouched(c.refusal);
    }
}

TEST_F(SignedUpgrade, NothingIsStoredWhenTheRunFails) {
    Provision({{kMaker, KeyState::Trusted}}, 2);
    const std::string rotated = KeysFileOf({{kNextMaker, KeyState::Trusted}});
    PutPackage(SignedWith(
        PackageData(7, 1, {{"QX40/trusted_keys.txt", Bytes(rotated.begin(), rotated.end())}}),
        {kMaker}, 9));
    // A folder where an application file goes makes the installation fail.
    fs::create_directories(device.Host("NAND Flash/BIN/app.exe"));
    const std::string keysBefore = device.ReadFile(kKeysFile);
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(device.ReadFile(kVersionFile), "2\n");
    EXPECT_EQ(device.ReadFile(kKeysFile), keysBefore);
}

// A package's own copy of the device's files never reaches them; the run's
// end writes what the check established.
TEST_F(SignedUpgrade, ThePackageCannotWriteTheStoredVersion) {
    Provision({{kMaker, KeyState::Trusted}}, 4);
    PutPackage(SignedWith(PackageData(7, 1, {{"qx40/./Security_Version.TXT", Bytes{'0', '\n'}}}),
                          {kMaker}, 5));
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(device.ReadFile(kVersionFile), "5\n");
    EXPECT_TRUE(outcome.logged("Kept for the end of the run"));
}

// The card changes after the header check: the application archive in memory
// is checked, before the OS step and again when the application step loads it.
TEST_F(SignedUpgrade, AnApplicationArchiveSwappedAfterTheHeaderCheckIsRefused) {
    Provision({{kMaker, KeyState::Trusted}});
    const Bytes original = SignedWith(PackageData(), {kMaker});
    Bytes swapped = original;
    const Bytes other = PackageData(7, 42);
    const PackageHeader h = HeaderOf(original);
    std::copy_n(other.begin() + h.AppArchiveOffset(), h.AppArchiveSize(),
                swapped.begin() + h.AppArchiveOffset());

    // Swapped before the steps start: nothing is written.
    PutPackage(original);
    {
        FakeContext context(0);
        ASSERT_EQ(CheckPackageHeader(context), 1);
        PutPackage(swapped);
        const auto filesBefore = FilesOf(device.Fs());
        Chip().ResetCounters();
        EXPECT_EQ(RunUpgradeSteps(context), 0);
        EXPECT_EQ(context.panels, std::vector<Panel>{kBadSignaturePanel});
        EXPECT_EQ(Chip().Counters().pagePrograms, 0u);
        EXPECT_EQ(FilesOf(device.Fs()), filesBefore);
    }

    // Swapped while the OS step runs: the application step installs nothing.
    PutPackage(original);
    bool swappedInRun = false;
    const RunOutcome outcome = Run([&](FakeContext&) {
        if (!swappedInRun) {
            swappedInRun = true;
            PutPackage(swapped);
        }
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.panels, std::vector<Panel>{kBadSignaturePanel});
    EXPECT_TRUE(outcome.logged("Package refused : hash mismatch of the application archive"));
    EXPECT_FALSE(Installed());
}

TEST_F(SignedUpgrade, ADeviceWhoseOwnFilesCannotBeReadRefusesEverything) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* refusal;
    };
    const Case cases[] = {
        {"NoUsableKey",
         [&] {
             Provision({{kMaker, KeyState::Revoked}});
         },
         "no trusted key on the device"},
        {"KeysFileIsAFolder", [&] { fs::create_directories(device.Host(kKeysFile)); },
         "the trusted keys file cannot be read"},
        {"VersionIsNoNumber",
         [&] {
             Provision({{kMaker, KeyState::Trusted}});
             device.WriteFile(kVersionFile, "five\n");
         },
         "the stored security version cannot be read"},
    };
    PutPackage(SignedWith(PackageData(), {kMaker}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(device.Host("NAND Flash/QX40"));
        c.prepare();
        ExpectRefusedUntouched(c.refusal);
    }
}

} // namespace
} // namespace qxtest
