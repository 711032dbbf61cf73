#include "platform/sim/TouchScript.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/RunRecord.h"
#include "platform/sim/ScreenSize.h"

namespace platform::sim {

namespace {

// Reads into a wider type first, so a value beyond 32 bits is refused by the range check instead
// of wrapping. On failure `out` keeps its old value.
bool ParseNumber(std::istringstream& in, int32_t low, int32_t high, int32_t& out) {
    long long value = 0;
    if (!(in >> value) || value < low || value > high) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

} // namespace

ErrorOr<std::unique_ptr<TouchScript>> TouchScript::Parse(std::string_view text) {
    auto script = std::unique_ptr<TouchScript>(new TouchScript);
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) {
            continue;
        }
        TouchCommand command{};
        bool ok = true;
        if (word == "wait-buttons") {
            command.kind = TouchCommand::Kind::WaitButtons;
        } else if (word == "tap" || word == "down" || word == "move" || word == "up") {
            command.kind = word == "tap"    ? TouchCommand::Kind::Tap
                           : word == "down" ? TouchCommand::Kind::Down
                           : word == "move" ? TouchCommand::Kind::Move
                                            : TouchCommand::Kind::Up;
            ok = ParseNumber(in, 0, kScreenWidth - 1, command.x) &&
                 ParseNumber(in, 0, kScreenHeight - 1, command.y);
        } else if (word == "sleep") {
            command.kind = TouchCommand::Kind::Sleep;
            int32_t ms = 0;
            ok = ParseNumber(in, 0, 86400000, ms);
            command.milliseconds = static_cast<uint32_t>(ms);
        } else {
            return Error("touch script line " + std::to_string(number) + ": unknown command '" +
                         word + "'");
        }
        std::string extra;
        if (!ok || (in >> extra)) {
            return Error("touch script line " + std::to_string(number) + ": malformed '" + line +
                         "'");
        }
        script->commands_.push_back(command);
    }
    return script;
}

ErrorOr<std::unique_ptr<TouchScript>> TouchScript::Load(const std::filesystem::path& file) {
    if (const std::string problem = RegularFileProblem(file); !problem.empty()) {
        return Error("touch script: " + problem);
    }
    std::ifstream in(file);
    if (!in) {
        return Error("cannot read the touch script " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

std::unique_ptr<TouchScript> TouchScript::Answering(const PanelAnswer& answer) {
    auto script = std::unique_ptr<TouchScript>(new TouchScript);
    using Kind = TouchCommand::Kind;
    script->commands_ = {{Kind::WaitButtons},
                         {Kind::Sleep, 0, 0, answer.delayMs},
                         {Kind::Answer},
                         {Kind::WaitButtonsGone}};
    script->repeat_ = true;
    script->answer_ = answer;
    return script;
}

void TouchScript::Run(const PointerSink& sink) {
    do {
        RunOnce(sink);
    } while (repeat_);
    if (sayWhenEnded_) {
        SayWhenAPanelWaits(kScriptEndedLine, touchedPanels_);
    }
}

void TouchScript::Touch(const PointerSink& sink, PointerEvent event, int32_t x, int32_t y) {
    touchedPanels_ = PanelsWithButtonsSoFar();
    sink(event, x, y);
}

ScreenPoint TouchScript::NextAnswer() {
    if (!answer_.ok) {
        return answer_.noButton;
    }
    if (okAnswers_ == answer_.okLimit) {
        std::fprintf(stderr,
                     "qxupgrader: --answer ok: an OK/No panel after %u OK answers; answering No "
                     "(--answer-limit)\n",
                     static_cast<unsigned>(answer_.okLimit));
        std::fflush(stderr);
    }
    if (okAnswers_ >= answer_.okLimit) {
        ++okAnswers_; // counts on, so that the line above stays one
        return answer_.noButton;
    }
    ++okAnswers_;
    return answer_.okButton;
}

void TouchScript::RunOnce(const PointerSink& sink) {
    for (const TouchCommand& command : commands_) {
        switch (command.kind) {
        case TouchCommand::Kind::WaitButtons:
            while (!PanelWithButtonsShown()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Let the panel's drawing finish before the first touch.
            Sleep(100);
            break;
        case TouchCommand::Kind::WaitButtonsGone:
            while (PanelWithButtonsShown()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        case TouchCommand::Kind::Tap:
        case TouchCommand::Kind::Answer: {
            const ScreenPoint at = command.kind == TouchCommand::Kind::Tap
                                       ? ScreenPoint{command.x, command.y}
                                       : NextAnswer();
            Touch(sink, PointerEvent::Down, at.x, at.y);
            Sleep(50);
            Touch(sink, PointerEvent::Up, at.x, at.y);
            Sleep(50);
            break;
        }
        case TouchCommand::Kind::Down:
            Touch(sink, PointerEvent::Down, command.x, command.y);
            break;
        case TouchCommand::Kind::Move:
            Touch(sink, PointerEvent::Move, command.x, command.y);
            break;
        case TouchCommand::Kind::Up:
            Touch(sink, PointerEvent::Up, command.x, command.y);
            break;
        case TouchCommand::Kind::Sleep:
            Sleep(command.milliseconds);
            break;
        }
    }
}

void TouchScript::Start(std::unique_ptr<TouchScript> script, PointerSink sink) {
    // The closure owns both the script and the sink until Run returns. Nothing joins the thread,
    // so whatever the sink refers to must outlive it.
    std::thread([script = std::shared_ptr<TouchScript>(std::move(script)), sink = std::move(sink)] {
        script->Run(sink);
    }).detach();
}

} // namespace platform::sim
