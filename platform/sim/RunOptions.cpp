// The upgrader's command line, the same for every back end.
#include "platform/sim/RunOptions.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/sim/NumberList.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/Screenshots.h"

namespace platform::sim {

namespace {

// The whole text must be one number: "2.5" passes, "2x" stops at the x and is refused, and an
// empty text leaves `end` at its start. NaN fails the first comparison and infinity the second.
// `scale` is overwritten even when the text is refused.
bool ParseScale(const std::string& text, double& scale) {
    char* end = nullptr;
    scale = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && scale > 0 && scale <= 1e6;
}

std::optional<PanelAnswer> ParseAnswer(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string button = text.substr(0, colon);
    PanelAnswer answer;
    if (button != "ok" && button != "no") {
        return std::nullopt;
    }
    answer.ok = button == "ok";
    if (colon != std::string::npos) {
        const std::optional<uint32_t> ms =
            ParseNumber<uint32_t>(std::string_view(text).substr(colon + 1), 0, 86400000);
        if (!ms) {
            return std::nullopt;
        }
        answer.delayMs = *ms;
    }
    return answer;
}

namespace fs = std::filesystem;

// A record file of the run and the option that names it.
struct RecordPlace {
    const char* option;
    fs::path path;
};

// An existing file below the device folder that is `record` under another name:
// a link from inside the device (the package may be one), a second hard link,
// or a file of the device's own or of a store's top folder seen through a
// link that only the host sees as one (Wine shows a link as its file). Only
// links, and every file when the record has more than one hard link, are
// compared further down: the walk stays a listing.
std::optional<fs::path> DeviceFileThatIs(const fs::path& device, const fs::path& record) {
    constexpr int kStoreFileDepth = 2; // DEVICE/fs/SD Card/VTQX40FWDATA.FWD
    std::error_code ec;
    // A folder's link count counts its subfolders, not second names.
    const bool hardLinked =
        fs::is_regular_file(record, ec) && fs::hard_link_count(record, ec) > 1 && !ec;
    for (auto it = fs::recursive_directory_iterator(device, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const bool candidate =
            it->is_symlink(ec) ||
            ((hardLinked || it.depth() <= kStoreFileDepth) && it->is_regular_file(ec));
        if (candidate && SameFile(it->path(), record)) {
            return it->path();
        }
    }
    return std::nullopt;
}

std::string DevicePlaceProblem(const fs::path& device, const RecordPlace& record) {
    std::error_code ec;
    if (IsAtOrBelow(record.path, device)) {
        return std::string(record.option) + " " + record.path.string() +
               " is inside the device folder " + device.string() +
               ": the run's records go outside the device";
    }
    if (fs::exists(record.path, ec)) {
        if (const auto file = DeviceFileThatIs(device, record.path)) {
            return std::string(record.option) + " " + record.path.string() +
                   " is the device's file " + file->string() +
                   ": the run's records go outside the device";
        }
    }
    return {};
}

} // namespace

std::string RecordPlaceProblem(const RunOptions& options) {
    std::vector<RecordPlace> files;
    for (const RecordPlace& record :
         {RecordPlace{"--result", options.resultFile}, RecordPlace{"--events", options.eventsFile},
          RecordPlace{"--log", options.logFile}}) {
        if (!record.path.empty()) {
            files.push_back(record);
        }
    }
    std::vector<RecordPlace> places = files;
    if (!options.screenshotDir.empty()) {
        places.push_back({"--screenshot-dir", options.screenshotDir});
    }
    std::error_code ec;
    if (fs::is_directory(options.device, ec)) {
        for (const RecordPlace& place : places) {
            if (std::string problem = DevicePlaceProblem(options.device, place); !problem.empty()) {
                return problem;
            }
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (SamePlace(files[i].path, files[j].path)) {
                return std::string(files[i].option) + " " + files[i].path.string() + " and " +
                       files[j].option + " " + files[j].path.string() +
                       " are one file: give each record a file of its own";
            }
        }
        if (!options.touchScript.empty() && SamePlace(files[i].path, options.touchScript)) {
            return std::string(files[i].option) + " " + files[i].path.string() +
                   " is the touch script: a record never replaces an input";
        }
        if (!options.screenshotDir.empty() && SamePlace(files[i].path, options.screenshotDir)) {
            return std::string(files[i].option) + " " + files[i].path.string() +
                   " is the --screenshot-dir folder: give each record a file of its own";
        }
        if (!options.screenshotDir.empty() && IsScreenshotName(files[i].path.filename()) &&
            SamePlace(files[i].path.parent_path().empty() ? fs::path(".")
                                                          : files[i].path.parent_path(),
                      options.screenshotDir)) {
            return std::string(files[i].option) + " " + files[i].path.string() +
                   " is a screenshot's place in --screenshot-dir " +
                   options.screenshotDir.string() + ": the screenshots would replace it";
        }
    }
    return {};
}

std::string RunUsage() {
    return "usage: qxupgrader --device DEVICE [options]\n"
           "\n"
           "Runs the firmware upgrader on a simulated device. DEVICE is a folder:\n"
           "  DEVICE/fs/            the device's file system root\n"
           "  DEVICE/fs/SD Card/    the SD card (holds VTQX40FWDATA.FWD)\n"
           "  DEVICE/fs/NAND Flash/ the internal flash file system\n"
           "  DEVICE/nand.img       the raw NAND flash (created erased when missing)\n"
           "  DEVICE/device.conf    optional host settings (faults, stores, font, gesture)\n"
           "\n"
           "options:\n"
           "  --device DIR          the device folder (required)\n"
           "  --time-scale N        run the device clock N times faster (default 1)\n"
           "  --display KIND        headless (default) or window\n"
           "  --screenshot-dir DIR  save the screen as PNG files whenever it changes\n"
           "  --result FILE         write a JSON record of how the run ended\n"
           "  --events FILE         write one JSON event a line as the run goes\n"
           "  --log FILE            copy the debug output to FILE\n"
           "  --touch-script FILE   drive the pointer from a script\n"
           "  --answer ok|no[:MS]   answer every OK/No panel (after MS ms of device time)\n"
           "  --answer-limit N      with --answer ok: at most N OK answers (default 3),\n"
           "                        then No\n"
           "  --no-progress         no progress line on a terminal\n"
           "  --quiet               the debug lines only to --log, not to standard error\n"
           "  --help                show this text\n"
           "\n"
           "The records go outside DEVICE; a record inside it, on one of its files, or on\n"
           "another record is refused before anything is written.\n"
           "\n"
           "Exit status: 0 after the reboot request or the service exit, 1 when the desktop\n"
           "window was closed or the upgrader could not make its main window, 2 for bad\n"
           "usage or a run that cannot start (no desktop display for --display window among\n"
           "them), 99 after a simulated power cut, 130 and 143 after SIGINT and SIGTERM, 255\n"
           "when another upgrader runs on the device or nandtool create replaces its image.\n";
}

std::optional<RunOptions> ParseRunOptions(int argc, char** argv, std::string& error,
                                          bool& helpShown) {
    RunOptions options;
    std::optional<uint32_t> okLimit;
    helpShown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            helpShown = true;
            return std::nullopt;
        } else if (arg == "--no-progress") {
            options.progressLine = false;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--answer") {
            if (!value(text))
                return std::nullopt;
            options.answer = ParseAnswer(text);
            if (!options.answer) {
                error = "--answer takes ok or no, optionally with :MS (a delay): " + text;
                return std::nullopt;
            }
        } else if (arg == "--answer-limit") {
            if (!value(text))
                return std::nullopt;
            const std::optional<uint32_t> limit =
                ParseNumber<uint32_t>(text, 1, PanelAnswer::kMaxOkLimit);
            if (!limit) {
                error = "--answer-limit takes a number of OK answers from 1 to " +
                        std::to_string(PanelAnswer::kMaxOkLimit) + ": " + text;
                return std::nullopt;
            }
            okLimit = *limit;
        } else if (arg == "--device") {
            if (!value(text))
                return std::nullopt;
            options.device = text;
        } else if (arg == "--time-scale") {
            if (!value(text))
                return std::nullopt;
            if (!ParseScale(text, options.timeScale)) {
                error = "--time-scale takes a number above 0 (at most 1000000): " + text;
                return std::nullopt;
            }
        } else if (arg == "--display") {
            if (!value(text))
                return std::nullopt;
            if (text == "headless") {
                options.display = DisplayKind::Headless;
            } else if (text == "window") {
                options.display = DisplayKind::Window;
            } else {
                error = "--display takes headless or window: " + text;
                return std::nullopt;
            }
        } else if (arg == "--screenshot-dir") {
            if (!value(text))
                return std::nullopt;
            options.screenshotDir = text;
        } else if (arg == "--result") {
            if (!value(text))
                return std::nullopt;
            options.resultFile = text;
        } else if (arg == "--events") {
            if (!value(text))
                return std::nullopt;
            options.eventsFile = text;
        } else if (arg == "--log") {
            if (!value(text))
                return std::nullopt;
            options.logFile = text;
        } else if (arg == "--touch-script") {
            if (!value(text))
                return std::nullopt;
            options.touchScript = text;
        } else {
            error = "unknown option: " + arg;
            return std::nullopt;
        }
    }
    if (options.device.empty()) {
        error = "--device DEVICE is required";
        return std::nullopt;
    }
    if (options.answer && !options.touchScript.empty()) {
        error = "--answer and --touch-script both drive the pointer: give one of them";
        return std::nullopt;
    }
    if (okLimit) {
        if (!options.answer || !options.answer->ok) {
            error = "--answer-limit bounds the answers of --answer ok";
            return std::nullopt;
        }
        options.answer->okLimit = *okLimit;
    }
    return options;
}

} // namespace platform::sim
