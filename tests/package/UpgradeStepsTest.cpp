// The controller's header check and the worker's step sequence, as every caller
// (controller, campaign rig, fuzz targets, benchmarks) runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash/UpgraderFiles.h"
#include "package/UpgradeSteps.h"
#include "platform/FileSystem.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/FileFaults.h"
#include "tests/package/UpgradeTestSupport.h"
#include "tests/support/TestNames.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace qxtest {
namespace {

// Turns the observer calls into one flat list of strings, so a single comparison checks which
// steps ran, their order and their results.
class StepLog final : public UpgradeStepObserver {
public:
    void StepStarted(UpgradeStep step) override {
        events.push_back(std::string("start ") + UpgradeStepName(step));
    }
    // Adds the result to the entry: an OS step that succeeded reads "end os 1", a failed one "end
    // os 0".
    void StepFinished(UpgradeStep step, int32_t result) override {
        events.push_back(std::string("end ") + UpgradeStepName(step) + " " +
                         std::to_string(result));
    }
    std::vector<std::string> events;
};

struct SequenceCase {
    const char* name;
    bool os;          // the package carries an OS archive
    // Only looked at when os is set as well.
    bool osFails;     // ... whose entry the upgrader does not know
    bool application; // the package carries application files
    int32_t result;
    std::vector<std::string> events;
};

class StepSequence : public FlashFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(StepSequence, RunsTheStepsTheHeaderAsksFor) {
    const SequenceCase& c = GetParam();
    fwpack::PackageInput input;
    // The failing package gets a ready-made archive with an unknown entry name in place of the
    // image list. The package as a whole stays well formed, so the header check passes and the
    // failure comes up only inside the OS step.
    if (c.os && c.osFails) {
        fwpack::ZipInput unknown;
        unknown.name = "FLASH DATA/UNKNOWN.BIN";
        unknown.data = {1, 2, 3};
        input.rawOsArchive = fwpack::BuildZip({unknown});
    } else if (c.os) {
        input.osImages["NK.NB0"] = FakeNkImage(0x3000, 0x80001000);
    }
    if (c.application) {
        input.appFiles["BIN/app.exe"] = {1, 2, 3};
    }
    const Bytes package = fwpack::BuildPackage(input);
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", std::string(package.begin(), package.end()));

    // The kind starts at 0, so the steps that run follow from what the header check stores in this
    // context.
    FakeContext context(0);
    // The check has to come before the steps, since it reads the package from the card. It returns
    // 1 even for the "Neither" case, whose header is valid though it carries no archive; there it
    // is RunUpgradeSteps that returns 0, without a single event.
    ASSERT_EQ(CheckPackageHeader(context), 1);
    StepLog log;
    EXPECT_EQ(RunUpgradeSteps(context, &log), c.result);
    EXPECT_EQ(log.events, c.events);
    // Looks at the device as well as the log: the application file may exist only if its step was
    // reached, which a failed OS step prevents.
    EXPECT_EQ(std::filesystem::exists(device.Host("NAND Flash/BIN/app.exe")),
              c.application && !(c.os && c.osFails));
}

// The OS step comes before the application step, and the overall result is 1 only if at least one
// step ran and none failed.
INSTANTIATE_TEST_SUITE_P(
    Packages, StepSequence,
    ::testing::Values(
        SequenceCase{"OsOnly", true, false, false, 1, {"start os", "end os 1"}},
        SequenceCase{
            "ApplicationOnly", false, false, true, 1, {"start application", "end application 1"}},
        SequenceCase{"Both",
                     true,
                     false,
                     true,
                     1,
                     {"start os", "end os 1", "start application", "end application 1"}},
        // "No" on the failure panel reboots into the old OS: its application
        // must not have been installed with it.
        SequenceCase{
            "FailedOsLeavesTheApplicationOut", true, true, true, 0, {"start os", "end os 0"}},
        SequenceCase{"Neither", false, false, false, 0, {}}),
    qxtest::CaseName());

// The header check decides the kind and the first segment, and a file that is
// no package leaves the context as it was.
TEST_F(FlashFixture, HeaderCheckSetsTheKindAndTheFirstSegment) {
    struct Case {
        const char* name;
        std::string file; // empty: no package
        int32_t result;
        uint32_t kind;
        int32_t segmentEnd;
    };
    fwpack::PackageInput os;
    os.osImages["NK.NB0"] = {1, 2, 3};
    fwpack::PackageInput both = os;
    both.appFiles["a.txt"] = {4};
    fwpack::PackageInput app;
    app.appFiles["a.txt"] = {4};
    // Builds the package and returns it as a string, the form that WriteFile takes and that substr
    // and the byte change below work on.
    auto text = [](const fwpack::PackageInput& input) {
        const Bytes bytes = fwpack::BuildPackage(input);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string osPackage = text(os);
    std::string badMagic = osPackage;
    // Flipping bit 0x20 changes the case of the first magic letter, so 'V' (0x56) becomes 'v'
    // (0x76) and the rest of the file stays valid.
    badMagic[0] ^= 0x20;
    // The first segment ends at 40 for an OS-only package and at 20 when an application follows;
    // an application-only package gets 0. The 77-byte file still begins with a correct magic, so
    // it is refused for its length alone.
    const Case cases[] = {
        {"OsImages", osPackage, 1, kUpdateKindOs, 40},
        {"OsAndApplication", text(both), 1, kUpdateKindOs | kUpdateKindApplication, 20},
        {"ApplicationOnly", text(app), 1, kUpdateKindApplication, 0},
        {"ShorterThanAHeader", osPackage.substr(0, 77), 0, 7, 99},
        {"WrongMagic", badMagic, 0, 7, 99},
        {"NoPackage", "", 0, 7, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one device. Without this removal the "NoPackage" case would find the
        // file of the case before it.
        std::filesystem::remove(device.Host("SD Card/VTQX40FWDATA.FWD"));
        if (!c.file.empty()) {
            device.WriteFile("SD Card/VTQX40FWDATA.FWD", c.file);
        }
        // Neither 7 nor the 99 below is a value that an accepted package produces here, so finding
        // them afterwards proves that a refused file changed neither field.
        FakeContext context(7);
        context.progressEnd = 99;
        EXPECT_EQ(CheckPackageHeader(context), c.result);
        EXPECT_EQ(context.updateKind, c.kind);
        EXPECT_EQ(context.progressEnd, c.segmentEnd);
        // An accepted package shows no panel. Each refusal shows the same single panel, whether
        // the file is missing, too short or has the wrong magic.
        EXPECT_EQ(context.panels.empty(), c.result == 1);
        if (c.result == 0) {
            EXPECT_EQ(context.panels, std::vector<Panel>{kFileNotExistPanel});
        }
    }
}

} // namespace
} // namespace qxtest

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Whole runs over an installed application, the device clock moved on
// whenever a step waits.
class UpgradeRunTest : public FlashFixture {
protected:
    void TearDown() override {
        platform::sim::SetFileChangeHook(nullptr);
        platform::sim::SetFileFaults({});
        FlashFixture::TearDown();
    }
    int32_t RunWith(const fwpack::PackageInput& input) {
        const Bytes package = fwpack::BuildPackage(input);
        device.WriteFile("SD Card/VTQX40FWDATA.FWD", std::string(package.begin(), package.end()));
        context.panels.clear();
        if (CheckPackageHeader(context) != 1) {
            return -1;
        }
        return RunUpgradeSteps(context);
    }
    static fwpack::PackageInput Application(const std::string& version) {
        fwpack::PackageInput input;
        for (const char* name : {"a.txt", "BIN/app.exe", "z.txt"}) {
            const std::string content = version + " " + name;
            input.appFiles[name] = Bytes(content.begin(), content.end());
        }
        return input;
    }
    static fwpack::PackageInput OsImage() {
        fwpack::PackageInput input;
        input.osImages["NK.NB0"] = FakeNkImage(0x3000, 0x80001000);
        return input;
    }
    std::string Installed(const std::string& relative) const {
        return device.ReadFile("NAND Flash/" + relative);
    }
    bool UpgraderFolderLeft() const {
        return fs::exists(device.Host(TestDevice::Relative(kUpgraderFolder)));
    }

    platform::sim::ManualClock clock;
    platform::sim::DeviceThread testThread;
    platform::sim::AutoAdvance advance{clock};
    FakeContext context{0};
};

// Application files named as the upgrader's own files are the application's:
// no OS upgrade takes them for staging files or the block 0 copy, and a run
// leaves nothing of the upgrader's behind.
TEST_F(UpgradeRunTest, TheUpgradersOwnFilesLiveApartFromTheApplication) {
    const std::vector<std::string> names = {"NK.NB0",       "MBOOT.NB0",     "NAND.NB0",
                                            "BOOTLOGO.NB0", "EMERGENCY.NB0", "BLOCK0.NB0"};
    fwpack::PackageInput application;
    for (const std::string& name : names) {
        application.appFiles[name] = Bytes(name.begin(), name.end());
    }
    ASSERT_EQ(RunWith(application), 1);
    fwpack::PackageInput both = OsImage();
    both.appFiles["other.txt"] = {1};
    for (const fwpack::PackageInput& input : {OsImage(), both}) {
        ASSERT_EQ(RunWith(input), 1);
        for (const std::string& name : names) {
            EXPECT_EQ(Installed(name), name);
        }
        EXPECT_FALSE(UpgraderFolderLeft());
    }
}

// A cut in the middle of an installation's switch leaves old and new files
// side by side; the next run, whatever it upgrades, starts by putting every
// old file back and removing the installer's files.
TEST_F(UpgradeRunTest, EveryRunStartsByUndoingWhatACutLeftOfAnInstallation) {
    ASSERT_EQ(RunWith(Application("old")), 1);
    int renames = 0;
    platform::sim::SetFileChangeHook(
        [&renames](platform::sim::FileChange change, std::u16string_view, std::u16string_view) {
            // The journal's rename, then one file's old one aside and its new one in.
            if (change == platform::sim::FileChange::Rename && ++renames == 4) {
                platform::sim::CutFilePower();
                return platform::kErrorNotReady;
            }
            return platform::kErrorSuccess;
        });
    RunWith(Application("new"));
    platform::sim::SetFileChangeHook(nullptr);
    platform::sim::SetFileFaults({});
    // Entries go in name order: the first file switched, the others not.
    ASSERT_EQ(Installed("BIN/app.exe"), "new BIN/app.exe");
    ASSERT_EQ(Installed("a.txt"), "old a.txt");
    ASSERT_TRUE(UpgraderFolderLeft());

    EXPECT_EQ(RunWith(OsImage()), 1);
    EXPECT_EQ(Installed("a.txt"), "old a.txt");
    EXPECT_EQ(Installed("BIN/app.exe"), "old BIN/app.exe");
    EXPECT_EQ(Installed("z.txt"), "old z.txt");
    EXPECT_FALSE(UpgraderFolderLeft());
}

} // namespace
} // namespace qxtest
