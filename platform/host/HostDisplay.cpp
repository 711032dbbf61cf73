// The display registry, the headless display with its screenshots, PNG writing
// and pointer input.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/host/Display.h"
#include "platform/host/HostWindowInternal.h"

namespace platform::host {

namespace {

// Keeps one process-wide display behind a mutex, created on first use as a headless one that saves
// nothing if SetDisplay has not run. A headless display compares its surface with the last saved
// pixels and hands changed frames to WritePng as numbered files. Pointer input takes a separate
// path: it becomes a mouse message posted to the topmost visible window, without touching the
// display slot.
struct DisplaySlot {
    std::mutex mutex;
    std::unique_ptr<Display> display;
    uint32_t ownerThread = 0;
};

DisplaySlot& Slot() {
    static DisplaySlot slot;
    return slot;
}

// Saves numbered screenshots (0001.png, ...) whenever the screen changed.
class HeadlessDisplay final : public Display {
public:
    explicit HeadlessDisplay(std::filesystem::path dir) : dir_(std::move(dir)) {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dir_, ec);
        }
    }

    // Clears dirty under the lock, so a later ReleaseDC presents again only after new drawing.
    void Present() override {
        std::lock_guard lock(mutex_);
        surface_.dirty = false;
        SaveIfChanged(false);
    }

    void Finish() override {
        std::lock_guard lock(mutex_);
        SaveIfChanged(true);
    }

private:
    // Both callers hold mutex_, which guards lastSaved_ and count_. With always set, as from
    // Finish, a frame is written even when it equals the last one; an empty dir_ turns saving off
    // altogether.
    void SaveIfChanged(bool always) {
        if (dir_.empty() || (!always && surface_.pixels == lastSaved_)) {
            return;
        }
        lastSaved_ = surface_.pixels;
        char name[32];
        std::snprintf(name, sizeof(name), "%04d.png", ++count_);
        WritePng(surface_, dir_ / name);
    }

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::vector<uint32_t> lastSaved_;
    int count_ = 0;
};

} // namespace

std::unique_ptr<Display> MakeHeadlessDisplay(const std::filesystem::path& screenshotDir) {
    return std::make_unique<HeadlessDisplay>(screenshotDir);
}

void SetDisplay(std::unique_ptr<Display> display) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.display = std::move(display);
    slot.ownerThread = GetCurrentThreadId();
}

Display& CurrentDisplay() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.display) {
        slot.display = MakeHeadlessDisplay({});
        // No thread installed this fallback, so it gets 0 rather than the caller's id, which
        // IsDisplayThread would match.
        slot.ownerThread = 0;
    }
    return *slot.display;
}

bool IsDisplayThread() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.display && slot.ownerThread == GetCurrentThreadId();
}

bool WritePng(const SurfaceBitmap& surface, const std::filesystem::path& file) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back here with a nonzero value, which skips the writing and
    // leaves ok false for the shared cleanup below.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_compression_level(png, 3);
        png_set_IHDR(png, info, static_cast<png_uint_32>(surface.width),
                     static_cast<png_uint_32>(surface.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(static_cast<size_t>(surface.width) * 3);
        for (int32_t y = 0; y < surface.height; ++y) {
            for (int32_t x = 0; x < surface.width; ++x) {
                const uint32_t p = surface.Pixel(x, y);
                // Pixels are 0x00RRGGBB and the casts keep the low byte: 0x00123456 gives 0x12,
                // 0x34, 0x56.
                row[3 * x] = static_cast<png_byte>(p >> 16);
                row[3 * x + 1] = static_cast<png_byte>(p >> 8);
                row[3 * x + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    // fclose comes first so that the file is closed even after a failed write; its result also
    // counts because buffered data may fail only at this flush.
    return std::fclose(out) == 0 && ok;
}

void PostPointerEvent(PointerEvent event, int32_t x, int32_t y) {
    WindowHandle window = TopmostVisibleWindow();
    if (window == nullptr) {
        return;
    }
    // Each coordinate gets 16 bits of lParam, so clamping keeps x out of y's half: x 10 and y 20
    // pack to 0x0014000A.
    x = std::clamp(x, 0, 0xFFFF);
    y = std::clamp(y, 0, 0xFFFF);
    const intptr_t lParam =
        static_cast<intptr_t>((static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x));
    switch (event) {
    case PointerEvent::Down:
        PostMessage(window, kWmLButtonDown, kMouseLeftButton, lParam);
        break;
    case PointerEvent::Up:
        PostMessage(window, kWmLButtonUp, 0, lParam);
        break;
    case PointerEvent::Move:
        PostMessage(window, kWmMouseMove, kMouseLeftButton, lParam);
        break;
    }
}

} // namespace platform::host
