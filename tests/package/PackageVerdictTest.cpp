// What `fwpack info` says of a package against what the device does with it:
// every package is judged by the inspector and then upgraded on a simulated
// device, and a package the inspector calls sound must upgrade, one it finds a
// problem in must fail there, with the reason the inspector gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "package/UpgradeSteps.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/PackageInspector.h"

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

} // namespace
} // namespace qxtest
