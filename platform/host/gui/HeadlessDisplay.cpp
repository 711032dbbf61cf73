// The headless display: the surface is drawn in full and saved as screenshots.
#include <memory>
#include <mutex>

#include "platform/host/gui/Display.h"
#include "platform/sim/Screenshots.h"

namespace platform::host {

namespace {

class HeadlessDisplay final : public Display {
public:
    explicit HeadlessDisplay(std::filesystem::path dir) : screenshots_(std::move(dir)) {}

    void Present() override {
        std::lock_guard lock(mutex_);
        surface_.dirty = false;
        screenshots_.Save(surface_.pixels, surface_.width, surface_.height, false);
    }

    void Finish() override {
        std::lock_guard lock(mutex_);
        screenshots_.Save(surface_.pixels, surface_.width, surface_.height, true);
    }

private:
    sim::ScreenshotSeries screenshots_;
    std::mutex mutex_;
};

} // namespace

std::unique_ptr<Display> MakeHeadlessDisplay(const std::filesystem::path& screenshotDir) {
    return std::make_unique<HeadlessDisplay>(screenshotDir);
}

} // namespace platform::host
