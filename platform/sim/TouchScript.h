// Scripted pointer input: one command a line, '#' starts a comment.
//   wait-buttons          wait until a panel with OK and No is on the screen
//   tap X Y               press and release at (X, Y)
//   down X Y / move X Y / up X Y
//   sleep MS              wait MS milliseconds of device time
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorOr.h"
#include "platform/sim/PointerEvent.h"
#include "platform/sim/RunOptions.h"

namespace platform::sim {

struct TouchCommand {
    // No script line has these: WaitButtonsGone waits until the OK/No panel is
    // wiped; Answer taps the button --answer names (PanelAnswer).
    enum class Kind { WaitButtons, WaitButtonsGone, Tap, Down, Move, Up, Sleep, Answer };
    Kind kind;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t milliseconds = 0;
};

class TouchScript {
public:
    // Parses a script; an error naming the line when a line is malformed.
    static ErrorOr<std::unique_ptr<TouchScript>> Parse(std::string_view text);
    static ErrorOr<std::unique_ptr<TouchScript>> Load(const std::filesystem::path& file);
    // Answers every OK/No panel of the run: waits for one, waits the answer's
    // delay of device time, taps its button, waits until the panel is gone, and
    // again. OK is tapped at most `okLimit` times; then No (said once on
    // standard error).
    static std::unique_ptr<TouchScript> Answering(const PanelAnswer& answer);
    // Runs the script on a thread of its own, its pointer events going to `sink`.
    static void Start(std::unique_ptr<TouchScript> script, PointerSink sink);

    // On by default; off where a person can still answer (a desktop window).
    void SetSayWhenEnded(bool on) { sayWhenEnded_ = on; }

    const std::vector<TouchCommand>& Commands() const { return commands_; }
    // Runs the commands; a script (not the answers) that ends says so once
    // should an OK/No panel wait that it did not touch (RunRecord.h).
    void Run(const PointerSink& sink);

private:
    void RunOnce(const PointerSink& sink);
    void Touch(const PointerSink& sink, PointerEvent event, int32_t x, int32_t y);
    // The button the next answer taps.
    ScreenPoint NextAnswer();

    std::vector<TouchCommand> commands_;
    bool repeat_ = false; // run the commands again and again
    PanelAnswer answer_;
    uint32_t okAnswers_ = 0;
    int touchedPanels_ = 0; // OK/No panels shown when the pointer was last touched
    bool sayWhenEnded_ = true;
};

} // namespace platform::sim
