// DEVICE/device.conf: the simulated device's host settings (store mappings, the
// font, injected NAND faults, the service gesture). A wrong line stops the run
// at start with a message that names it, rather than being half understood.
#include "platform/sim/DeviceConfig.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "platform/Text.h"
#include "platform/sim/NandGeometry.h"
#include "platform/sim/NumberList.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/ScreenSize.h"

namespace platform::sim {

namespace {

constexpr uint32_t kBlockCount = nand_geometry::kBlocks;
constexpr uint32_t kPageCount = nand_geometry::kPages;
// The limit is 1 MiB (1048576 bytes). LoadDeviceConfig tests it after each piece it appends, so a
// wrong path to a huge file fails early instead of filling memory; a file of exactly this size
// still passes.
constexpr size_t kMaxConfigBytes = 1 << 20;

// Carriage returns count as blanks here, which is what lets a file with CRLF line ends parse like
// one with LF. The result is a view into the caller's text, not a copy.
std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Text from the file, made safe to show in a message: bounded, printable.
std::string Quoted(std::string_view text) {
    return QuotedForMessage(text);
}

// Yields at least one item: an empty text gives one empty item, which is why the list parsers test
// for an empty value before they call this. Empty items are kept, so "1,,2" gives three and "1,2,"
// ends with an empty one, and ParseNumber then refuses it.
std::vector<std::string_view> SplitList(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        items.push_back(
            Trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) {
            return items;
        }
        start = end + 1;
    }
}

// A decimal number in [minimum, maximum]; nothing else may follow it.
template <typename T> std::optional<T> ParseNumber(std::string_view text, T minimum, T maximum) {
    T value{};
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    // from_chars stops at the first character that does not fit, so the end pointer must be
    // compared too: "12x" parses as 12 but ends before the x and is refused. A number too large
    // for T comes back as an error and does not wrap.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

// Parses one line's value for its key; throws ConfigError with `line`.
class LineParser {
public:
    LineParser(int line, std::string_view key, std::string_view value)
        : line_(line), key_(key), value_(value) {}

    // Being noreturn, it lets the callers dereference an optional right after the check that calls
    // it.
    [[noreturn]] void Fail(const std::string& what) const {
        throw ConfigError(line_, "bad value for '" + std::string(key_) + "': " + what);
    }

    std::string Path() const {
        if (value_.empty()) {
            Fail("expected a path");
        }
        return std::string(value_);
    }

    // A list of numbers below `limit` as nandtool takes them ("3,17,300-302");
    // an empty value is an empty list.
    std::vector<uint32_t> NumberList(uint32_t limit, std::string_view noun) const {
        const ErrorOr<std::set<uint32_t>> numbers = ParseNumberList(value_, limit, noun);
        if (!numbers) {
            Fail(numbers.ErrorMessage());
        }
        return std::vector<uint32_t>(numbers.Value().begin(), numbers.Value().end());
    }

    // "page:chunk:bits", then optionally ":byte:bit" (where the first bit lands;
    // chunk 4 is the spare area) and ":once".
    std::vector<ReadFlip> ReadFlips() const {
        std::vector<ReadFlip> flips;
        if (value_.empty()) {
            return flips;
        }
        for (std::string_view item : SplitList(value_, ',')) {
            std::vector<std::string_view> fields = SplitList(item, ':');
            // The flag is looked for only beyond the third field, so "5:0:once" is not shortened
            // to two fields but fails on its bits. Once the flag is removed, 3 or 5 fields must
            // remain: "5:0:1:once" leaves 3, "5:4:1:7:3:once" leaves 5, and "5:0:1:7" is refused
            // because a byte needs its bit.
            const bool once = fields.size() > 3 && fields.back() == "once";
            if (once) {
                fields.pop_back();
            }
            if (fields.size() != 3 && fields.size() != 5) {
                Fail(Quoted(item) + " is not page:chunk:bits[:byte:bit][:once]");
            }
            const auto page = ParseNumber<uint32_t>(fields[0], 0, kPageCount - 1);
            const auto chunk = ParseNumber<uint32_t>(fields[1], 0, kSpareFlipChunk);
            const auto bits = ParseNumber<uint32_t>(fields[2], 1, 2);
            if (!page) {
                Fail(Quoted(item) + ": the page must be 0.." + std::to_string(kPageCount - 1));
            }
            if (!chunk) {
                Fail(Quoted(item) + ": the chunk must be 0..3 (data) or 4 (the spare area)");
            }
            if (!bits) {
                Fail(Quoted(item) + ": the bits must be 1 or 2");
            }
            ReadFlip flip{*page, *chunk, *bits, once};
            if (fields.size() == 5) {
                // The size of the chunk bounds the byte, so the chunk has to be checked before
                // this point. Without the two extra fields, byte and bit stay as the
                // initialisation of flip left them.
                const uint32_t size = FlipChunkBytes(*chunk);
                const auto byte = ParseNumber<uint32_t>(fields[3], 0, size - 1);
                const auto bit = ParseNumber<uint32_t>(fields[4], 0, 7);
                if (!byte) {
                    Fail(Quoted(item) + ": the byte must be 0.." + std::to_string(size - 1));
                }
                if (!bit) {
                    Fail(Quoted(item) + ": the bit must be 0..7");
                }
                flip.byte = *byte;
                flip.bit = *bit;
            }
            flips.push_back(flip);
        }
        return flips;
    }

    // Zero is a valid count here, unlike in WriteNumber. The maximum is that of the type, so only
    // a number that overflows 64 bits is too large.
    uint64_t Count() const {
        const auto number = ParseNumber<uint64_t>(value_, 0, UINT64_MAX);
        if (!number) {
            Fail(Quoted(value_) + " is not a count (0 or more)");
        }
        return *number;
    }

    // The number of a file write, counted from 1.
    uint64_t WriteNumber() const {
        const auto number = ParseNumber<uint64_t>(value_, 1, UINT64_MAX);
        if (!number) {
            Fail(Quoted(value_) + " is not a write number (1 or more)");
        }
        return *number;
    }

    int32_t Threshold() const {
        // The type is signed, so "-1" does parse and it is the minimum that refuses it.
        const auto number = ParseNumber<int32_t>(value_, 0, INT32_MAX);
        if (!number) {
            Fail(Quoted(value_) + " is not a threshold (0 or more)");
        }
        return *number;
    }

    Rect Region() const {
        const std::vector<std::string_view> fields = SplitList(value_, ',');
        // With a wrong number of fields all four stay empty, so the one test below catches both a
        // wrong count and a bad number.
        std::optional<int32_t> v[4];
        if (fields.size() == 4) {
            // The upper bounds are inclusive, so a region can reach the right and bottom edges of
            // the screen, as 720,400,800,480 does.
            v[0] = ParseNumber<int32_t>(fields[0], 0, kScreenWidth);
            v[1] = ParseNumber<int32_t>(fields[1], 0, kScreenHeight);
            v[2] = ParseNumber<int32_t>(fields[2], 0, kScreenWidth);
            v[3] = ParseNumber<int32_t>(fields[3], 0, kScreenHeight);
        }
        if (!v[0] || !v[1] || !v[2] || !v[3]) {
            Fail(Quoted(value_) + " is not left,top,right,bottom inside 800x480");
        }
        const Rect rect{*v[0], *v[1], *v[2], *v[3]};
        // Equal edges are refused as well: 10,10,10,20 has no width.
        if (rect.left >= rect.right || rect.top >= rect.bottom) {
            Fail(Quoted(value_) + ": left must be below right and top below bottom");
        }
        return rect;
    }

private:
    int line_;
    std::string_view key_;
    std::string_view value_;
};

using KeyHandler = std::function<void(const LineParser&, DeviceConfig&)>;

const std::vector<std::pair<std::string_view, KeyHandler>>& KeyHandlers() {
    static const std::vector<std::pair<std::string_view, KeyHandler>> handlers = {
        {"store.DSK1", [](const LineParser& p, DeviceConfig& c) { c.stores["DSK1"] = p.Path(); }},
        {"store.DSK2", [](const LineParser& p, DeviceConfig& c) { c.stores["DSK2"] = p.Path(); }},
        {"font", [](const LineParser& p, DeviceConfig& c) { c.font = p.Path(); }},
        {"nand.bad_blocks",
         [](const LineParser& p, DeviceConfig& c) {
             c.badBlocks = p.NumberList(kBlockCount, "block");
         }},
        {"nand.erase_fails",
         [](const LineParser& p, DeviceConfig& c) {
             c.eraseFails = p.NumberList(kBlockCount, "block");
         }},
        {"nand.program_fails",
         [](const LineParser& p, DeviceConfig& c) {
             c.programFails = p.NumberList(kPageCount, "page");
         }},
        {"nand.read_flips",
         [](const LineParser& p, DeviceConfig& c) { c.readFlips = p.ReadFlips(); }},
        {"nand.power_cut_after",
         [](const LineParser& p, DeviceConfig& c) { c.powerCutAfter = p.Count(); }},
        {"fs.power_cut_after",
         [](const LineParser& p, DeviceConfig& c) { c.fileFaults.powerCutAfter = p.Count(); }},
        {"fs.full_at_write",
         [](const LineParser& p, DeviceConfig& c) { c.fileFaults.fullAtWrite = p.WriteNumber(); }},
        {"fs.error_at_write",
         [](const LineParser& p, DeviceConfig& c) { c.fileFaults.errorAtWrite = p.WriteNumber(); }},
        {"gesture.region1",
         [](const LineParser& p, DeviceConfig& c) { c.gesture.regions[0] = p.Region(); }},
        {"gesture.region2",
         [](const LineParser& p, DeviceConfig& c) { c.gesture.regions[1] = p.Region(); }},
        {"gesture.region3",
         [](const LineParser& p, DeviceConfig& c) { c.gesture.regions[2] = p.Region(); }},
        {"gesture.threshold1",
         [](const LineParser& p, DeviceConfig& c) { c.gesture.threshold1 = p.Threshold(); }},
        {"gesture.threshold2",
         [](const LineParser& p, DeviceConfig& c) { c.gesture.threshold2 = p.Threshold(); }},
    };
    return handlers;
}

// Parses one line into `config`; `seen` holds the line of every key given so
// far: a key given twice is an error, since only one of the values could count.
void ParseLine(int line, std::string_view text, DeviceConfig& config,
               std::map<std::string_view, int>& seen) {
    const size_t comment = text.find('#');
    if (comment != std::string_view::npos) {
        text = text.substr(0, comment);
    }
    text = Trim(text);
    if (text.empty()) {
        return;
    }
    const size_t equals = text.find('=');
    const std::string_view key = Trim(text.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
        throw ConfigError(line, "malformed line " + Quoted(text) + " (expected key = value)");
    }
    const std::string_view value = Trim(text.substr(equals + 1));
    for (const auto& [name, handler] : KeyHandlers()) {
        if (name == key) {
            if (const auto earlier = seen.find(name); earlier != seen.end()) {
                throw ConfigError(line, Quoted(key) + " is given again (first on line " +
                                            std::to_string(earlier->second) + ")");
            }
            seen.emplace(name, line);
            handler(LineParser(line, key, value), config);
            return;
        }
    }
    throw ConfigError(line, "unknown key " + Quoted(key));
}

std::string MessageWithLine(int line, const std::string& message) {
    return line > 0 ? "device.conf line " + std::to_string(line) + ": " + message
                    : "device.conf: " + message;
}

// Holds the defaults of DeviceConfig until SetCurrentDeviceConfig is called.
struct CurrentConfigState {
    std::mutex mutex;
    DeviceConfig config;
};

CurrentConfigState& CurrentState() {
    static CurrentConfigState state;
    return state;
}

} // namespace

ConfigError::ConfigError(int lineNumber, const std::string& message)
    : std::runtime_error(MessageWithLine(lineNumber, message)), line(lineNumber) {}

DeviceConfig ParseDeviceConfig(std::string_view text) {
    // Editors on Windows start a UTF-8 file with a byte-order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    DeviceConfig config;
    std::map<std::string_view, int> seen;
    int line = 1;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        ParseLine(line, text.substr(start, end == std::string_view::npos ? end : end - start),
                  config, seen);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
        ++line;
    }
    return config;
}

DeviceConfig LoadDeviceConfig(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
        return DeviceConfig{};
    }
    // A FIFO or a device could block the start or never end.
    if (const std::string problem = RegularFileProblem(file); !problem.empty()) {
        throw ConfigError(0, problem);
    }
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && (in.read(buffer, sizeof buffer), in.gcount() > 0)) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxConfigBytes) {
            throw ConfigError(0, file.string() + " is too large for a settings file");
        }
    }
    if (!in.eof()) {
        // Not opened, or a read failed (a folder of that name, for example).
        throw ConfigError(0, "cannot read " + file.string() + ": " + std::strerror(errno));
    }
    return ParseDeviceConfig(text);
}

// Carries over the nand.* settings only. The fs.* faults stay in config.fileFaults, which has a
// power cut count of its own.
NandFaults FaultsFromConfig(const DeviceConfig& config) {
    NandFaults faults;
    faults.badBlocks.insert(config.badBlocks.begin(), config.badBlocks.end());
    faults.eraseFails.insert(config.eraseFails.begin(), config.eraseFails.end());
    faults.programFails.insert(config.programFails.begin(), config.programFails.end());
    faults.readFlips = config.readFlips;
    faults.powerCutAfter = config.powerCutAfter;
    return faults;
}

const DeviceConfig& CurrentDeviceConfig() {
    CurrentConfigState& state = CurrentState();
    std::lock_guard lock(state.mutex);
    return state.config;
}

// Replaces the settings as a whole; nothing of the earlier ones is merged in.
void SetCurrentDeviceConfig(DeviceConfig config) {
    CurrentConfigState& state = CurrentState();
    std::lock_guard lock(state.mutex);
    state.config = std::move(config);
}

} // namespace platform::sim
