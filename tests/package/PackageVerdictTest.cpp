// What `fwpack info` says of a package against what the device does with it:
// every package is judged by the inspector and then upgraded on a simulated
// device, and a package the inspector calls sound must upgrade, one it finds a
// problem in must fail there, with the reason the inspector gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/ZipDirectoryEnd.h"
#include "package/UpgradeSteps.h"
#include "tests/package/SigningTestSupport.h"
#include "tests/package/UpgradeTestSupport.h"
#include "tests/support/TestNames.h"
#include "tools/common/PackageFile.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/PackageInspector.h"
#include "tools/fwpack/lib/SignatureReport.h"

namespace qxtest {
namespace {

fwpack::ZipInput Entry(const std::string& name, Bytes data) {
    fwpack::ZipInput entry;
    entry.name = name;
    entry.data = std::move(data);
    return entry;
}

Bytes WithOsArchive(std::vector<fwpack::ZipInput> entries) {
    fwpack::PackageInput input;
    input.rawOsArchive = fwpack::BuildZip(entries);
    input.appFiles["BIN/app.exe"] = PatternBytes(3000, 2);
    return fwpack::BuildPackage(input);
}

Bytes WithAppArchive(std::vector<fwpack::ZipInput> entries) {
    fwpack::PackageInput input;
    input.rawAppArchive = fwpack::BuildZip(entries);
    return fwpack::BuildPackage(input);
}

fwpack::ZipInput AppFile(const std::string& path, size_t size = 100) {
    return Entry("Application Data/" + path,
                 PatternBytes(size, static_cast<uint32_t>(path.size())));
}

struct VerdictCase {
    const char* name;
    std::function<Bytes()> package;
    const char* problem;    // what the inspector must find; null: the package is sound
    const char* deviceLine; // a line the device logs when it refuses; null: none asked for
};

class PackageVerdict : public FlashFixture, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(PackageVerdict, TheDeviceDoesWhatInfoSays) {
    const VerdictCase& c = GetParam();
    const Bytes package = c.package();
    const fwpack::PackageReport report = fwpack::InspectPackage(package);
    const std::string text = fwpack::FormatReport(report);
    if (c.problem == nullptr) {
        EXPECT_TRUE(report.Sound()) << text;
    } else {
        EXPECT_NE(text.find(std::string("problem: ") + c.problem), std::string::npos) << text;
    }

    device.WriteFile("SD Card/VTQX40FWDATA.FWD", std::string(package.begin(), package.end()));
    DebugCapture log;
    FakeContext context(0);
    ASSERT_EQ(CheckPackageHeader(context), 1);
    EXPECT_EQ(RunUpgradeSteps(context), report.Sound() ? 1 : 0) << text;
    if (c.deviceLine != nullptr) {
        EXPECT_TRUE(log.Contains(c.deviceLine)) << c.deviceLine;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageVerdict,
    ::testing::Values(
        VerdictCase{"Sound",
                    [] {
                        return WithOsArchive(
                            {Entry("FLASH DATA/MBOOT.NB0", PatternBytes(6000, 1)),
                             Entry("FLASH DATA/nk.nb0", FakeNkImage(0x3000, 0x80001000))});
                    },
                    nullptr, nullptr},
        // The device would program whichever came second: a 1000-byte boot loader.
        VerdictCase{"TwoEntriesOfOneImageInDifferentCase",
                    [] {
                        return WithOsArchive(
                            {Entry("FLASH DATA/MBOOT.NB0", PatternBytes(6000, 1)),
                             Entry("flash data/mboot.NB0", PatternBytes(1000, 3))});
                    },
                    "OS archive entry 'flash data/mboot.NB0': a second entry for MBOOT.NB0 after "
                    "'FLASH DATA/MBOOT.NB0'",
                    "Two entries for one image : flash data/mboot.NB0"},
        // No page of data: the first-stage page would start no boot loader.
        VerdictCase{
            "BootLoaderShorterThanAPage",
            [] { return WithOsArchive({Entry("FLASH DATA/MBOOT.NB0", PatternBytes(1000, 1))}); },
            "MBOOT.NB0: 1000 bytes, fewer than the 2048 an image of its region needs",
            "MBOOT.NB0 (1000 bytes) is smaller than the 2048 bytes of the smallest image"},
        VerdictCase{"EmptyLogo",
                    [] { return WithOsArchive({Entry("FLASH DATA/BOOTLOGO.BIN", {})}); },
                    "BOOTLOGO.BIN: 0 bytes, fewer than the 1 an image of its region needs",
                    "BOOTLOGO.NB0 (0 bytes) is smaller than the 1 bytes of the smallest image"},
        VerdictCase{"ApplicationFilesInFolders",
                    [] {
                        return WithAppArchive({Entry("Application Data/", {}),
                                               Entry("Application Data/BIN/", {}),
                                               AppFile("BIN/app.exe"), AppFile("README.txt")});
                    },
                    nullptr, nullptr},
        VerdictCase{"AFileAndAFolderOfOneName",
                    [] {
                        return WithAppArchive({AppFile("X"), AppFile("X/y.txt")});
                    },
                    "application archive entry 'Application Data/X/y.txt': 'X' would be a file and "
                    "a folder",
                    nullptr},
        // The device's file system ignores the case of letters: it would keep
        // one file, with the second entry's bytes.
        VerdictCase{
            "TwoApplicationEntriesDifferingOnlyInCase",
            [] {
                return WithAppArchive({AppFile("BIN/App.exe", 100), AppFile("bin/app.EXE", 200)});
            },
            "application archive entry 'Application Data/bin/app.EXE': it names the same "
            "file as entry 'Application Data/BIN/App.exe' (the device ignores the case of "
            "letters)",
            "Refused entry Application Data/bin/app.EXE : it names the same file as entry "
            "'Application Data/BIN/App.exe'"},
        // The file system would make "data" with a stream "stream.txt" of it.
        VerdictCase{"AnApplicationNameWithAColon",
                    [] {
                        return WithAppArchive({AppFile("README.txt"), AppFile("data:stream.txt")});
                    },
                    "application archive entry 'Application Data/data:stream.txt': its name holds "
                    "':', which the device's file system does not take",
                    "Refused entry Application Data/data:stream.txt : its name holds ':'"},
        // Its directory holds an entry more than its end record counts, as
        // when a writer's 16-bit count wraps: the device would install all
        // but the last file and report success.
        VerdictCase{"AnApplicationArchiveCountingFewerEntriesThanItHolds",
                    [] {
                        Bytes package = WithAppArchive({AppFile("BIN/app.exe"), AppFile("last")});
                        const size_t end = package.size() - zipformat::kEndSize;
                        tools::Put16(package, end + zipformat::kEndDiskEntriesAt, 1);
                        tools::Put16(package, end + zipformat::kEndEntriesAt, 1);
                        return package;
                    },
                    "application archive (offset 128, size 482): does not open as a zip archive",
                    "Application archive does not open"},
        VerdictCase{"AnEntryOfNoImage",
                    [] { return WithOsArchive({Entry("FLASH DATA/KERNEL.BIN", Bytes(10, 1))}); },
                    "OS archive entry 'FLASH DATA/KERNEL.BIN': not a known OS image name", nullptr},
        VerdictCase{"ADamagedImage",
                    [] {
                        fwpack::ZipInput nk =
                            Entry("FLASH DATA/NK.NB0", FakeNkImage(0x3000, 0x80001000));
                        nk.crcOverride = 0x12345678;
                        return WithOsArchive({nk});
                    },
                    "OS archive entry 'FLASH DATA/NK.NB0': CRC mismatch", nullptr}),
    qxtest::CaseName());

// Packages longer than the device addresses: the device reads the header and
// the archives only, so the file's length does not matter while they lie within
// the first 2 GiB, and an archive that does not is refused by both.
class LargePackage : public FlashFixture {
protected:
    static constexpr uint64_t kThreeGiB = uint64_t{3} << 30;

    // The package's bytes at the start of a file of `length` bytes, with
    // `tail` written at `tailAt` (a sparse file: the rest reads as zeros).
    void Store(const Bytes& package, uint64_t length, const Bytes& tail = {}, uint64_t tailAt = 0) {
        device.WriteFile(kPackage, std::string(package.begin(), package.end()));
        if (!tail.empty()) {
            std::fstream file(device.Host(kPackage),
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(tailAt));
            file.write(reinterpret_cast<const char*>(tail.data()),
                       static_cast<std::streamsize>(tail.size()));
            ASSERT_TRUE(file.good());
        }
        std::filesystem::resize_file(device.Host(kPackage), length);
    }
    fwpack::PackageReport Inspect() {
        const auto file = tools::PackageFile::Open(device.Host(kPackage));
        EXPECT_TRUE(file) << file.ErrorMessage();
        return file ? fwpack::InspectPackage(*file.Value()) : fwpack::PackageReport{};
    }
    BlockStatus SignatureStatus() {
        const auto file = tools::PackageFile::Open(device.Host(kPackage));
        EXPECT_TRUE(file) << file.ErrorMessage();
        return file ? fwpack::InspectSignature(*file.Value(), nullptr).status
                    : BlockStatus::Damaged;
    }
    // With keys: fwpack info's verdict for a device that trusts the maker.
    fwpack::SignatureReport SignatureWithKeys() {
        const auto file = tools::PackageFile::Open(device.Host(kPackage));
        EXPECT_TRUE(file) << file.ErrorMessage();
        return file ? fwpack::InspectSignature(*file.Value(), &makerKeys)
                    : fwpack::SignatureReport{};
    }
    int32_t Upgrade() {
        FakeContext context(0);
        EXPECT_EQ(CheckPackageHeader(context), 1);
        return RunUpgradeSteps(context);
    }
    void TrustTheMaker() { device.WriteFile(kKeysFile, KeysFileOf({{kMaker, KeyState::Trusted}})); }

    static constexpr char kPackage[] = "SD Card/VTQX40FWDATA.FWD";
    static constexpr char kKeysFile[] = "NAND Flash/QX40/trusted_keys.txt";
    const SigningSeed kMaker = TestSeed(1);
    const TrustedKeys makerKeys = ParseTrustedKeys(KeysFileOf({{kMaker, KeyState::Trusted}}));
};

TEST_F(LargePackage, LongerThanTheDeviceAddressesUpgrades) {
    const Bytes app = PatternBytes(3000, 4);
    fwpack::PackageInput input;
    input.osImages["NK.NB0"] = FakeNkImage(0x3000, 0x80001000);
    input.appFiles["BIN/app.exe"] = app;
    Store(fwpack::BuildPackage(input), kThreeGiB);
    const fwpack::PackageReport report = Inspect();
    const std::string text = fwpack::FormatReport(report);
    EXPECT_TRUE(report.Sound()) << text;
    EXPECT_NE(text.find("note: the file has 3221225472 bytes; the device reads only the header and "
                        "the archives"),
              std::string::npos)
        << text;
    EXPECT_EQ(SignatureStatus(), BlockStatus::Absent);
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_EQ(device.ReadFile("NAND Flash/BIN/app.exe"), std::string(app.begin(), app.end()));
}

// The block ends the file and starts where the archives end: the device reads
// it from there, so a signed package whose block lies past 2 GiB installs.
TEST_F(LargePackage, ASignedPackageEndingBeyondWhatTheDeviceAddressesInstalls) {
    const Bytes app = PatternBytes(3000, 4);
    fwpack::PackageInput input;
    input.appFiles["BIN/app.exe"] = app;
    const Bytes built = fwpack::BuildPackage(input);
    PackageHeader header;
    std::copy_n(built.begin(), PackageHeader::kSize, header.bytes);
    const std::span<const uint8_t> stored = *StoredPart(built, header, PackagePart::AppArchive);
    const Bytes archive(stored.begin(), stored.end());
    // The archive's last byte 100 bytes before the last the device addresses.
    const uint64_t offset = kAddressablePackageBytes - 100 - archive.size();
    header.SetAppArchive(offset, archive.size());
    Bytes head(built.begin(), built.begin() + fwpack::kHeaderAreaSize);
    std::copy_n(header.bytes, PackageHeader::kSize, head.begin());
    Bytes tail = archive;
    const Bytes block = SignedBlock(ManifestOver(header, {}, archive), {kMaker});
    tail.insert(tail.end(), block.begin(), block.end());
    const uint64_t length = offset + tail.size();
    ASSERT_GT(length, uint64_t{1} << 31);
    Store(head, length, tail, offset);

    const fwpack::SignatureReport report = SignatureWithKeys();
    EXPECT_EQ(report.status, BlockStatus::Ok);
    EXPECT_TRUE(report.Installs()) << fwpack::FormatSignatureReport(report);
    TrustTheMaker();
    DebugCapture log;
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_TRUE(
        log.Contains("Package signed by key " + KeyIdText(KeyIdOf(PublicKeyOfSeed(kMaker)))));
    EXPECT_EQ(device.ReadFile("NAND Flash/BIN/app.exe"), std::string(app.begin(), app.end()));
}

// A block that does not follow the archives is not one: at the end of a file
// that goes on beyond the largest block after them, the device does not look
// for it, and neither does fwpack info.
TEST_F(LargePackage, ASignatureBlockFarFromTheArchivesIsNotRead) {
    fwpack::PackageInput input;
    input.appFiles["BIN/app.exe"] = PatternBytes(3000, 4);
    const Bytes package = fwpack::BuildPackage(input);
    PackageHeader header;
    std::copy_n(package.begin(), PackageHeader::kSize, header.bytes);
    const std::span<const uint8_t> stored = *StoredPart(package, header, PackagePart::AppArchive);
    const Bytes archive(stored.begin(), stored.end());
    const Bytes block = SignedBlock(ManifestOver(header, {}, archive), {kMaker});
    Store(package, kThreeGiB, block, kThreeGiB - block.size());

    const fwpack::SignatureReport report = SignatureWithKeys();
    EXPECT_EQ(report.status, BlockStatus::Absent);
    ASSERT_TRUE(report.verdict);
    EXPECT_EQ(TrustVerdictText(*report.verdict), "unsigned package");
    EXPECT_NE(fwpack::FormatSignatureReport(report).find(
                  "bytes follow the archives, more than a block takes: the device reads no block"),
              std::string::npos);
    TrustTheMaker();
    DebugCapture log;
    FakeContext context(0);
    EXPECT_EQ(CheckPackageHeader(context), 0);
    EXPECT_TRUE(log.Contains("Package refused : unsigned package"));
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/BIN/app.exe")));
}

TEST_F(LargePackage, AnArchiveBeyondWhatTheDeviceAddressesIsRefused) {
    fwpack::PackageInput input;
    input.appFiles["BIN/app.exe"] = PatternBytes(3000, 4);
    const Bytes built = fwpack::BuildPackage(input);
    PackageHeader header;
    std::copy_n(built.begin(), PackageHeader::kSize, header.bytes);
    const Bytes archive(built.begin() + header.AppArchiveOffset(), built.end());
    const uint64_t offset = kAddressablePackageBytes - archive.size() / 2;
    header.SetAppArchive(offset, archive.size());
    Bytes head(built.begin(), built.begin() + fwpack::kHeaderAreaSize);
    std::copy_n(header.bytes, PackageHeader::kSize, head.begin());
    Store(head, offset + archive.size() + 100, archive, offset);

    const std::string text = fwpack::FormatReport(Inspect());
    EXPECT_NE(text.find("problem: application archive (offset " + std::to_string(offset) +
                        ", size " + std::to_string(archive.size()) +
                        "): ends beyond byte 2147483647, the last the device addresses"),
              std::string::npos)
        << text;
    DebugCapture log;
    EXPECT_EQ(Upgrade(), 0);
    EXPECT_TRUE(log.Contains("Invalid Data file Size"));
}

} // namespace
} // namespace qxtest
