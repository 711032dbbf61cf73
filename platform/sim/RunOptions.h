// The upgrader's command line on a host computer: the device folder, the
// clock, the display and the records a run writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::sim {

enum class DisplayKind { Headless, Window };

// A place on the screen, in pixels.
struct ScreenPoint {
    int32_t x = -1;
    int32_t y = -1;
};

// --answer ok|no[:MS]: every OK/No panel is answered, MS milliseconds of device
// time after it shows, by a tap on the button's centre (which the program's
// entry fills in from the screen's layout). OK retries what failed, so a
// failure that repeats would be retried for ever: after `okLimit` OK answers
// (--answer-limit) the panels are answered No.
struct PanelAnswer {
    static constexpr uint32_t kDefaultOkLimit = 3;
    static constexpr uint32_t kMaxOkLimit = 1000;

    bool ok = true;
    uint32_t delayMs = 0;
    uint32_t okLimit = kDefaultOkLimit;
    ScreenPoint okButton;
    ScreenPoint noButton;
};

struct RunOptions {
    std::filesystem::path device;
    double timeScale = 1.0;
    DisplayKind display = DisplayKind::Headless;
    std::filesystem::path screenshotDir;
    std::filesystem::path resultFile;
    std::filesystem::path eventsFile;
    std::filesystem::path logFile;
    std::filesystem::path touchScript;
    bool progressLine = true; // a progress line on a terminal's standard error
    bool quiet = false;       // the debug lines only to --log, not to standard error
    std::optional<PanelAnswer> answer;
};

// Parses the upgrader's command line. Empty with `error` set (or `helpShown`)
// when it cannot run.
std::optional<RunOptions> ParseRunOptions(int argc, char** argv, std::string& error,
                                          bool& helpShown);
std::string RunUsage();

// Why the run's records (--result, --events, --log, --screenshot-dir) cannot go
// where the options put them, or empty when they can: a record inside the
// device folder or that is one of the device's files (a link or a second hard
// link to one), two records that are one file, a record that is the touch
// script, and a record that the screenshots would replace. Places are compared
// as files, not as spellings ("..", links).
std::string RecordPlaceProblem(const RunOptions& options);

} // namespace platform::sim
