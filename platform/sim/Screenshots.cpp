#include "platform/sim/Screenshots.h"

#include <cstdio>
#include <system_error>

#include "platform/sim/PngWriter.h"

namespace platform::sim {

ScreenshotSeries::ScreenshotSeries(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
    }
}

void ScreenshotSeries::Save(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                            bool always) {
    std::lock_guard lock(mutex_);
    if (dir_.empty() || (!always && pixels == lastSaved_)) {
        return;
    }
    lastSaved_ = pixels;
    char name[32];
    std::snprintf(name, sizeof(name), "%04d.png", ++count_);
    WritePng(pixels.data(), width, height, dir_ / name);
}

} // namespace platform::sim
