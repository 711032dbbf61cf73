#include "platform/sim/Screenshots.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "platform/sim/PngWriter.h"
#include "platform/sim/RunRecord.h"

namespace platform::sim {

bool IsScreenshotName(const std::filesystem::path& name) {
    const std::string text = name.string();
    return text.size() == 8 && text.ends_with(".png") &&
           std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

ErrorOr<void> PrepareScreenshotFolder(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return {};
    }
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        return Error("--screenshot-dir " + dir.string() + " is a file, not a folder");
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return Error("cannot make the screenshot folder " + dir.string() + ": " + ec.message());
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (IsScreenshotName(entry.path().filename()) && entry.is_regular_file(ec)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
    return {};
}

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
    if (const ErrorOr<void> written = WritePng(pixels.data(), width, height, dir_ / name);
        !written) {
        --count_; // the next one takes this number
        ReportWriteFailure("--screenshot-dir", written.ErrorMessage());
    }
}

} // namespace platform::sim
