#include "tests/app/UpgraderRun.h"

#include <atomic>
#include <thread>

#include "app/CCeMainFrame.h"
#include "package/PackageHeader.h"
#include "platform/Clock.h"
#include "platform/Resources.h"
#include "platform/RunReport.h"
#include "platform/Window.h"
#include "platform/host/Display.h"
#include "platform/host/HostRun.h"
#include "platform/sim/DeviceClock.h"
#include "tests/support/EmbeddedResources.h"

namespace qxtest {

bool PanelWithButtonsSeen() {
    return platform::sim::PanelWithButtonsShown();
}
size_t PanelCount() {
    return platform::sim::RecordedPanels().size();
}

void Tap(int32_t x, int32_t y) {
    platform::host::PostPointerEvent(platform::host::PointerEvent::Down, x, y);
    platform::host::PostPointerEvent(platform::host::PointerEvent::Up, x, y);
}

void WriteEmptyPackage(const TestDevice& device) {
    PackageHeader header = PackageHeader::Built();
    header.SetOsVersion(u"1.0.0");
    device.WriteFile(
        "SD Card/VTQX40FWDATA.FWD",
        std::string(reinterpret_cast<const char*>(header.bytes), PackageHeader::kSize));
    device.WriteFile("SD Card/SOS.dat", "x");
}

UpgraderRunResult RunUpgrader(const UpgraderRunOptions& options) {
    using namespace platform;
    qxtest::RegisterEmbeddedResources();
    platform::sim::SetTimeScale(options.timeScale);
    sim::ResetRunRecord();
    UpgraderRunResult result;
    std::atomic<bool> rebooted{false};
    std::atomic<uint64_t> rebootTick{0};
    const uint64_t start = GetTickCount();
    host::SetRebootHandler([&] {
        rebootTick = GetTickCount() - start;
        rebooted = true;
        sim::RecordTimeline("reboot");
    });
    std::atomic<bool> finished{false};
    std::atomic<bool> byCondition{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + options.limit;
        uint64_t metAt = 0;
        while (!finished) {
            if (options.onPoll) {
                options.onPoll();
            }
            if (metAt == 0 && options.stopWhen && options.stopWhen()) {
                metAt = GetTickCount();
            }
            const bool conditionMet = metAt != 0 && GetTickCount() - metAt >= options.settleMs;
            const bool rebootDone =
                rebooted && GetTickCount() - start >= rebootTick + options.afterRebootMs;
            if (conditionMet || rebootDone || std::chrono::steady_clock::now() > deadline) {
                byCondition = conditionMet;
                CCeMainFrame* frame = g_mainFrame;
                if (frame != nullptr && frame->hWnd != nullptr) {
                    SendMessage(frame->hWnd, kWmDestroy, 0, 0);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    result.exitCode = WinMain(GetModuleHandle(), nullptr, u"", 0);
    finished = true;
    watcher.join();
    host::SetRebootHandler(nullptr);
    result.stoppedByCondition = byCondition;
    result.rebootRequested = rebooted;
    result.rebootTick = rebootTick;
    result.panels = sim::RecordedPanels();
    result.progress = sim::RecordedProgress();
    result.timeline = sim::RecordedTimeline();
    platform::sim::SetTimeScale(1);
    return result;
}

} // namespace qxtest
