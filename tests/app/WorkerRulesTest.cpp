// The worker's rules: success only when every step succeeded, no application
// step after a failed OS step, never a second worker, and the program never
// ends or reboots while a step runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/app/UpgraderRun.h"
#include "tests/support/TapPoints.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace {

using qxtest::TestDevice;

// An OS archive with an entry the upgrader does not know (the OS step fails at
// once, when `failingOs`) and an application archive of `entries` small files
// (50 ms each).
std::string FailingOsWorkingApp(int entries, bool failingOs = true) {
    fwpack::PackageInput input;
    fwpack::ZipInput unknown;
    unknown.name = "FLASH DATA/UNKNOWN.BIN";
    unknown.data = {1, 2, 3};
    if (failingOs) {
        input.rawOsArchive = fwpack::BuildZip({unknown});
    }
    for (int i = 0; i < entries; ++i) {
        input.appFiles["DATA/f" + std::to_string(i) + ".bin"] = {static_cast<uint8_t>(i)};
    }
    const auto bytes = fwpack::BuildPackage(input);
    return std::string(bytes.begin(), bytes.end());
}

long IndexOf(const std::vector<std::string>& timeline, const std::string& prefix, long from = 0) {
    for (long i = from; i < static_cast<long>(timeline.size()); ++i) {
        if (timeline[i].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return -1;
}

long Count(const std::vector<std::string>& timeline, const std::string& prefix) {
    return std::count_if(timeline.begin(), timeline.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

using qxtest::Tap;

// "No" on the failure panel reboots into the old OS: the application of the
// same package must not have been installed with it.
TEST(WorkerRules, AFailedOsStepLeavesTheApplicationStepOut) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(2));
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [&] { return qxtest::PanelWithButtonsSeen(); },
        .settleMs = 8000, // longer than the countdown would take
    });
    ASSERT_TRUE(run.stoppedByCondition);
    EXPECT_NE(IndexOf(run.timeline, "step-end os 0"), -1);
    EXPECT_EQ(IndexOf(run.timeline, "step-start application"), -1);
    EXPECT_FALSE(run.rebootRequested) << "the failure panel waits for the user";
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/DATA/f1.bin")));
}

// OK repeats the whole upgrade, OS step first; the application step stays out
// as long as the OS step fails.
TEST(WorkerRules, OkAfterAFailedOsStepRetriesTheOsStep) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(2));
    int taps = 0;
    const auto run = qxtest::RunUpgrader({
        .stopWhen = [] { return Count(platform::sim::RecordedTimeline(), "step-end os") >= 2; },
        .onPoll =
            [&] {
                if (taps == 0 && IndexOf(platform::sim::RecordedTimeline(), "step-end os") >= 0 &&
                    qxtest::PanelWithButtonsSeen()) {
                    Tap(qxtest::kOkTap.x, qxtest::kOkTap.y);
                    ++taps;
                }
            },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    EXPECT_EQ(Count(run.timeline, "step-start os"), 2);
    EXPECT_EQ(Count(run.timeline, "step-start application"), 0);
}

TEST(WorkerRules, NoAfterAFailedOsStepRebootsWithoutTheApplication) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(2));
    bool tapped = false;
    const auto run = qxtest::RunUpgrader({
        .onPoll =
            [&] {
                if (!tapped && IndexOf(platform::sim::RecordedTimeline(), "step-end os") >= 0 &&
                    qxtest::PanelWithButtonsSeen()) {
                    Tap(qxtest::kNoTap.x, qxtest::kNoTap.y);
                    tapped = true;
                }
            },
    });
    ASSERT_TRUE(run.rebootRequested);
    EXPECT_EQ(IndexOf(run.timeline, "step-start application"), -1);
    EXPECT_GT(IndexOf(run.timeline, "reboot"), IndexOf(run.timeline, "step-end os"));
    EXPECT_FALSE(std::filesystem::exists(device.Host("NAND Flash/DATA/f1.bin")));
}

} // namespace

namespace {

TEST(WorkerRules, ServiceExitWhileAStepRunsWaitsForTheWorkerAndEndsWithZero) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(200, false));
    bool gestured = false;
    const auto run = qxtest::RunUpgrader({
        .onPoll =
            [&] {
                if (!gestured &&
                    IndexOf(platform::sim::RecordedTimeline(), "step-start application") >= 0) {
                    for (int i = 0; i < 5; ++i)
                        Tap(qxtest::ServiceTap(0).x, qxtest::ServiceTap(0).y);
                    for (int i = 0; i < 5; ++i)
                        Tap(qxtest::ServiceTap(1).x, qxtest::ServiceTap(1).y);
                    Tap(qxtest::ServiceTap(2).x, qxtest::ServiceTap(2).y);
                    gestured = true;
                }
            },
        .limit = std::chrono::milliseconds(15000),
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.stoppedByCondition);
    EXPECT_FALSE(run.rebootRequested);
    // The controller outlived its worker: the step ran to its end.
    EXPECT_NE(IndexOf(run.timeline, "step-end application"), -1);
}

} // namespace
