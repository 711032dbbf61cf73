#include "tests/app/UpgraderRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "app/CCeMainFrame.h"
#include "package/PackageHeader.h"
#include "platform/Clock.h"
#include "platform/Resources.h"
#include "platform/RunReport.h"
#include "platform/Window.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/DeviceRun.h"
#include "tests/support/EmbeddedResources.h"

namespace qxtest {

bool PanelWithButtonsSeen() {
    return platform::sim::PanelWithButtonsShown();
}
size_t PanelCount() {
    return platform::sim::RecordedPanels().size();
}

void Tap(int32_t x, int32_t y) {
    platform::sim::PostPointerEvent(platform::sim::PointerEvent::Down, x, y);
    platform::sim::PostPointerEvent(platform::sim::PointerEvent::Up, x, y);
}

void WriteEmptyPackage(const TestDevice& device) {
    PackageHeader header = PackageHeader::Built();
    EXPECT_TRUE(header.SetOsVersion(u"1.0.0"));
    device.WriteFile(
        "SD Card/VTQX40FWDATA.FWD",
        std::string(reinterpret_cast<const char*>(header.bytes), PackageHeader::kSize));
    device.WriteFile("SD Card/SOS.dat", "x");
}

UpgraderRunResult RunUpgrader(const UpgraderRunOptions& options) {
    using namespace platform;
    qxtest::RegisterEmbeddedResources();
    sim::ResetRunRecord();
    sim::ManualClock clock;
    UpgraderRunResult result;
    std::atomic<bool> rebooted{false};
    // Milliseconds since the start in 32 bits: the device has no 64-bit atomic
    // operations, and a run lasts far less than the 49 days they hold.
    std::atomic<uint32_t> rebootTick{0};
    const uint64_t start = GetTickCount();
    sim::SetRebootHandler([&] {
        rebootTick = static_cast<uint32_t>(GetTickCount() - start);
        rebooted = true;
        sim::RecordTimeline("reboot");
    });
    std::atomic<bool> stopping{false};
    std::atomic<bool> byCondition{false};
    // Ends the run through the main window's destroy message, once. Posted, so
    // that the device goes on (and its time with it) while it ends.
    auto stop = [&](bool condition) {
        CCeMainFrame* frame = g_mainFrame;
        if (frame == nullptr || frame->hWnd == nullptr || stopping.exchange(true)) {
            return;
        }
        byCondition = condition;
        PostMessage(frame->hWnd, kWmDestroy, 0, 0);
    };
    // Runs whenever every thread of the device waits, before its time moves on.
    std::optional<uint64_t> metAt;
    // Returns the device time at which the test wants to look again, if any.
    auto atRest = [&]() -> std::optional<uint64_t> {
        if (stopping) {
            return std::nullopt;
        }
        if (options.onPoll) {
            options.onPoll();
        }
        const uint64_t now = GetTickCount();
        if (!metAt && options.stopWhen && options.stopWhen()) {
            metAt = now;
        }
        const bool conditionMet = metAt && now - *metAt >= options.settleMs;
        const bool rebootDone = rebooted && now - start >= rebootTick + options.afterRebootMs;
        if (conditionMet || rebootDone) {
            stop(conditionMet);
            return std::nullopt;
        }
        if (metAt) {
            return *metAt + options.settleMs;
        }
        if (rebooted) {
            return start + rebootTick + options.afterRebootMs;
        }
        return std::nullopt;
    };
    // A run that does not come to its end in real time is a hang: it is ended.
    std::atomic<bool> finished{false};
    std::thread guard([&] {
        const auto deadline = std::chrono::steady_clock::now() + options.limit;
        while (!finished) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop(false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        const sim::DeviceThread entryThread;
        const sim::AutoAdvance advance(clock, atRest);
        result.exitCode = WinMain(GetModuleHandle(), nullptr, u"", 0);
    }
    finished = true;
    guard.join();
    sim::SetRebootHandler(nullptr);
    result.stoppedByCondition = byCondition;
    result.rebootRequested = rebooted;
    result.rebootTick = rebootTick;
    result.panels = sim::RecordedPanels();
    result.progress = sim::RecordedProgress();
    result.timeline = sim::RecordedTimeline();
    return result;
}

} // namespace qxtest
