// The screen as a desktop window (SDL2): the surface is shown in an 800 x 480
// window, and the mouse or a touch screen becomes the pointer. Every SDL call is
// made on the thread that opened the window; a Present() from another thread
// only saves the screenshot and leaves the window update to that thread.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/gui/Display.h"
#include "platform/host/gui/HostRun.h"
#include "platform/host/window/X11Watch.h"
#include "platform/sim/Screenshots.h"

namespace platform::host {
namespace {

constexpr char kWindowTitle[] = "VORTAN UPGRADER";

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};

// Holds the SDL video subsystem for as long as the display lives.
class VideoSubsystem {
public:
    VideoSubsystem() : started_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
    ~VideoSubsystem() {
        if (started_) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    VideoSubsystem(const VideoSubsystem&) = delete;
    VideoSubsystem& operator=(const VideoSubsystem&) = delete;
    bool Started() const { return started_; }

private:
    bool started_;
};

// A touch position (0..1 of the window) in screen pixels.
int32_t TouchToPixels(float fraction, int32_t extent) {
    const auto pixel = static_cast<int32_t>(fraction * static_cast<float>(extent));
    return std::clamp(pixel, 0, extent - 1);
}

class WindowDisplay final : public Display {
public:
    explicit WindowDisplay(std::filesystem::path screenshotDir)
        : screenshots_(std::move(screenshotDir)), owner_(std::this_thread::get_id()) {}

    // Opens the window; an error saying why when it cannot.
    ErrorOr<void> Open() {
        if (!video_.Started() || !OnDesktop()) {
            return Error(sim::NoWindowDisplay(video_.Started() ? "no X11 or Wayland display found"
                                                               : SDL_GetError()));
        }
        window_.reset(SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       kScreenWidth, kScreenHeight, SDL_WINDOW_SHOWN));
        if (window_) {
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        }
        if (renderer_) {
            texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                             kScreenHeight));
        }
        if (!texture_) {
            return Error(sim::NoWindowDisplay(std::string("the window cannot be created (") +
                                              SDL_GetError() + ")"));
        }
        WatchForDestroyedWindow(window_.get());
        // Pointer positions stay in screen pixels even if the window is scaled.
        SDL_RenderSetLogicalSize(renderer_.get(), kScreenWidth, kScreenHeight);
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        Show();
        return {};
    }

    ~WindowDisplay() override {
        // SDL objects go before the subsystem (members are destroyed in reverse).
        texture_.reset();
        renderer_.reset();
        window_.reset();
    }

    void Present() override {
        {
            std::lock_guard lock(mutex_);
            surface_.dirty = false;
            screenshots_.Save(surface_.pixels, surface_.width, surface_.height, false);
        }
        if (std::this_thread::get_id() != owner_) {
            pendingShow_ = true;
            return;
        }
        Show();
    }

    void Finish() override {
        std::lock_guard lock(mutex_);
        // The last picture of the run.
        screenshots_.Save(surface_.pixels, surface_.width, surface_.height, true);
    }

    void PumpEvents() override {
        if (std::this_thread::get_id() != owner_) {
            return;
        }
        if (pendingShow_.exchange(false)) {
            Show();
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            Handle(event);
        }
        if (WindowDestroyed()) {
            EndRun(RunEnd::Closed, 1);
        }
    }

private:
    // SDL falls back to drivers that show nothing when no desktop is reachable;
    // those count only when asked for by name (SDL_VIDEODRIVER).
    static bool OnDesktop() {
        const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr
                                            ? SDL_GetCurrentVideoDriver()
                                            : std::string_view();
        if (driver != "offscreen" && driver != "dummy") {
            return !driver.empty();
        }
        const char* requested = SDL_getenv("SDL_VIDEODRIVER");
        return requested != nullptr && driver == requested;
    }

    void Show() {
        SDL_UpdateTexture(texture_.get(), nullptr, surface_.pixels.data(),
                          kScreenWidth * static_cast<int>(sizeof(uint32_t)));
        Redraw();
    }

    void Redraw() {
        SDL_RenderClear(renderer_.get());
        SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer_.get());
    }

    void Handle(const SDL_Event& event) {
        switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Touches arrive as finger events; SDL's mouse copies of them are dropped.
            if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID) {
                PostPointerEvent(event.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Down
                                                                   : PointerEvent::Up,
                                 event.button.x, event.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if ((event.motion.state & SDL_BUTTON_LMASK) != 0 &&
                event.motion.which != SDL_TOUCH_MOUSEID) {
                PostPointerEvent(PointerEvent::Move, event.motion.x, event.motion.y);
            }
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: {
            const PointerEvent kind = event.type == SDL_FINGERDOWN ? PointerEvent::Down
                                      : event.type == SDL_FINGERUP ? PointerEvent::Up
                                                                   : PointerEvent::Move;
            PostPointerEvent(kind, TouchToPixels(event.tfinger.x, kScreenWidth),
                             TouchToPixels(event.tfinger.y, kScreenHeight));
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                Redraw();
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                EndRun(RunEnd::Closed, 1);
            }
            break;
        case SDL_QUIT:
            // The device has no close button, but the desktop's window has: closing
            // it ends the run as an interrupted one, with its records written.
            EndRun(RunEnd::Closed, 1);
        default:
            break;
        }
    }

    VideoSubsystem video_;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    sim::ScreenshotSeries screenshots_;
    std::thread::id owner_;
    std::atomic<bool> pendingShow_{false};
    std::mutex mutex_; // guards the surface's dirty mark
};

// Which of SDL's video drivers may reach a desktop. Without a display named in
// the environment SDL is not started at all; without a Wayland display only
// X11 is tried (SDL's Wayland probe writes lines of its own on standard error).
ErrorOr<void> ChooseVideoDriver() {
    if (SDL_getenv("SDL_VIDEODRIVER") != nullptr) {
        return {}; // asked for by name
    }
    const auto named = [](const char* variable) {
        const char* value = SDL_getenv(variable);
        return value != nullptr && *value != '\0';
    };
    if (!named("WAYLAND_DISPLAY")) {
        if (!named("DISPLAY")) {
            return Error(sim::NoWindowDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set"));
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    return {};
}

} // namespace

ErrorOr<std::unique_ptr<Display>> MakeWindowDisplay(const std::filesystem::path& screenshotDir) {
    if (const ErrorOr<void> chosen = ChooseVideoDriver(); !chosen) {
        return chosen.Error();
    }
    auto display = std::make_unique<WindowDisplay>(screenshotDir);
    if (const ErrorOr<void> opened = display->Open(); !opened) {
        return opened.Error();
    }
    return std::unique_ptr<Display>(std::move(display));
}

} // namespace platform::host
