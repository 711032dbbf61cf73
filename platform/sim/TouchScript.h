// Scripted pointer input: one command a line, '#' starts a comment.
//   wait-buttons          wait until a panel with OK and No is on the screen
//   tap X Y               press and release at (X, Y)
//   down X Y / move X Y / up X Y
//   sleep MS              wait MS milliseconds of device time
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/PointerEvent.h"

namespace platform::sim {

struct TouchCommand {
    // WaitButtonsGone (no script line): wait until the OK/No panel is wiped.
    enum class Kind { WaitButtons, WaitButtonsGone, Tap, Down, Move, Up, Sleep };
    Kind kind;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t milliseconds = 0;
};

class TouchScript {
public:
    // Parses a script; null with `error` naming the line when a line is malformed.
    static std::unique_ptr<TouchScript> Parse(std::string_view text, std::string& error);
    static std::unique_ptr<TouchScript> Load(const std::filesystem::path& file, std::string& error);
    // Answers every OK/No panel of the run: waits for one, waits `delayMs` of
    // device time, taps (x, y), waits until the panel is gone, and again.
    static std::unique_ptr<TouchScript> Answering(int32_t x, int32_t y, uint32_t delayMs);
    // Runs the script on a thread of its own, its pointer events going to `sink`.
    static void Start(std::unique_ptr<TouchScript> script, PointerSink sink);

    const std::vector<TouchCommand>& Commands() const { return commands_; }
    void Run(const PointerSink& sink) const;

private:
    void RunOnce(const PointerSink& sink) const;

    std::vector<TouchCommand> commands_;
    bool repeat_ = false; // run the commands again and again
};

} // namespace platform::sim
