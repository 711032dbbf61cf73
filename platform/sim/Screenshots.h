// The screenshots of a run: numbered PNG files (0001.png, ...) in one folder,
// one whenever what the screen shows changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"

namespace platform::sim {

// Makes the folder of a run's screenshots ready: made when missing, refused when
// it is a file; the numbered PNGs an earlier run left there are removed, so that
// one run's screenshots are never mixed with another's. An empty path: none.
ErrorOr<void> PrepareScreenshotFolder(const std::filesystem::path& dir);

// "0001.png": whether a file name is one a series gives its screenshots.
bool IsScreenshotName(const std::filesystem::path& name);

class ScreenshotSeries {
public:
    // An empty folder saves nothing. The folder is made when missing.
    explicit ScreenshotSeries(std::filesystem::path dir);

    // Saves the screen (0x00RRGGBB pixels, row after row) when it differs from
    // the last one saved, or in any case when `always`.
    void Save(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, bool always);

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::vector<uint32_t> lastSaved_;
    int count_ = 0;
};

} // namespace platform::sim
