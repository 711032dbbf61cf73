// The worker's rules: success only when every step succeeded, never a second
// worker, a choice made while a step runs waits for its end, and the reboot
// never starts while a step runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/host/Display.h"
#include "tests/app/UpgraderRun.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace {

using qxtest::TestDevice;

constexpr int kOkX = 336, kNoX = 504, kButtonY = 322;

// An OS archive with an entry the upgrader does not know (the OS step fails at
// once) and an application archive of `entries` small files (50 ms each).
std::string FailingOsWorkingApp(int entries) {
    fwpack::PackageInput input;
    fwpack::ZipInput unknown;
    unknown.name = "FLASH DATA/UNKNOWN.BIN";
    unknown.data = {1, 2, 3};
    input.rawOsArchive = fwpack::BuildZip({unknown});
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

TEST(WorkerRules, AFailedOsStepIsNeverSuccessEvenWhenTheApplicationStepSucceeds) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(2));
    const auto run = qxtest::RunUpgrader({
        .stopWhen =
            [&] { return IndexOf(platform::sim::RecordedTimeline(), "step-end application") >= 0; },
        .settleMs = 8000, // longer than the countdown would take
    });
    ASSERT_TRUE(run.stoppedByCondition);
    EXPECT_NE(IndexOf(run.timeline, "step-end os 0"), -1);
    EXPECT_NE(IndexOf(run.timeline, "step-end application 1"), -1);
    EXPECT_FALSE(run.rebootRequested) << "the failure panel waits for the user";
    EXPECT_TRUE(qxtest::PanelWithButtonsSeen());
    EXPECT_TRUE(std::filesystem::exists(device.Host("NAND Flash/DATA/f1.bin")));
}

TEST(WorkerRules, OkWhileTheApplicationStepRunsRetriesOnlyAfterItEnded) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(200));
    bool tapped = false;
    const auto run = qxtest::RunUpgrader({
        .timeScale = 20,
        .stopWhen =
            [] { return Count(platform::sim::RecordedTimeline(), "step-end application") >= 2; },
        .onPoll =
            [&] {
                if (!tapped && IndexOf(platform::sim::RecordedTimeline(), "step-end os") >= 0 &&
                    qxtest::PanelWithButtonsSeen()) {
                    Tap(kOkX, kButtonY);
                    tapped = true;
                }
            },
    });
    ASSERT_TRUE(run.stoppedByCondition);
    const long firstEnd = IndexOf(run.timeline, "step-end application");
    const long secondStart = IndexOf(run.timeline, "step-start os", firstEnd);
    ASSERT_NE(firstEnd, -1);
    ASSERT_NE(secondStart, -1) << "OK started a new check and worker";
    EXPECT_EQ(Count(run.timeline, "step-start os"), 2);
    // Nothing of the second run began before the first worker ended.
    EXPECT_EQ(IndexOf(run.timeline, "step-start", IndexOf(run.timeline, "step-start os") + 1),
              IndexOf(run.timeline, "step-start application"));
    EXPECT_LT(IndexOf(run.timeline, "step-start application"), firstEnd);
}

TEST(WorkerRules, NoWhileTheApplicationStepRunsRebootsOnlyAfterItEnded) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(200));
    bool tapped = false;
    const auto run = qxtest::RunUpgrader({
        .timeScale = 20,
        .onPoll =
            [&] {
                if (!tapped && IndexOf(platform::sim::RecordedTimeline(), "step-end os") >= 0 &&
                    qxtest::PanelWithButtonsSeen()) {
                    Tap(kNoX, kButtonY);
                    tapped = true;
                }
            },
    });
    ASSERT_TRUE(run.rebootRequested);
    const long appEnd = IndexOf(run.timeline, "step-end application");
    ASSERT_NE(appEnd, -1);
    EXPECT_GT(IndexOf(run.timeline, "reboot"), appEnd) << "no reboot while a step runs";
}

} // namespace

namespace {

TEST(WorkerRules, ServiceExitWhileAStepRunsWaitsForTheWorkerAndEndsWithZero) {
    TestDevice device;
    device.WriteFile("SD Card/VTQX40FWDATA.FWD", FailingOsWorkingApp(200));
    bool gestured = false;
    const auto run = qxtest::RunUpgrader({
        .timeScale = 20,
        .onPoll =
            [&] {
                if (!gestured &&
                    IndexOf(platform::sim::RecordedTimeline(), "step-start application") >= 0) {
                    for (int i = 0; i < 5; ++i)
                        Tap(40, 40);
                    for (int i = 0; i < 5; ++i)
                        Tap(760, 40);
                    Tap(760, 440);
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
