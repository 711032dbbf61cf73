#include "platform/sim/DebugLines.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform::sim {

namespace {

// Longest line one call can produce.
constexpr size_t kMaxDebugLineUnits = size_t{1} << 16;

// The registered sinks. Never destroyed: other threads may still log while the
// process is ending.
struct DebugOutput {
    std::mutex mutex;
    std::vector<std::pair<int, DebugSink>> sinks;
    int nextId = 1;
    bool toStderr = true;
    bool clearLine = false; // a progress line may stand on the terminal
};

DebugOutput& Output() {
    static DebugOutput* const output = new DebugOutput();
    return *output;
}

// True on a thread that is delivering a line; a sink that logs must not deadlock.
bool& DeliveringOnThisThread() {
    thread_local bool delivering = false;
    return delivering;
}

void WriteStderr(std::u16string_view line, bool clearLine) {
    std::string text = (clearLine ? "\r\033[K" : "") + Utf16ToUtf8(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// One DebugPrintf call as its line: formatted, bounded, trailing line ends
// removed, and any control character left in it (from a name out of a package)
// escaped, so that one call stays one line of the log.
std::u16string FormatDebugLine(const char16_t* format, va_list args) {
    std::u16string line = FormatWideStringV(format, args, kMaxDebugLineUnits);
    while (!line.empty() && (line.back() == u'\r' || line.back() == u'\n')) {
        line.pop_back();
    }
    return EscapeControlCharacters(line);
}

// Whether a line would reach anything that shows or keeps it.
bool AnyoneTakesDebugLines() {
    if (BackEndShowsDebugLines()) {
        return true;
    }
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    return output.toStderr || !output.sinks.empty();
}

// Hands one line to the sinks and to standard error. A sink that logs itself
// does not deadlock: its line goes to standard error only.
void DeliverDebugLine(std::u16string_view line) {
    DebugOutput& output = Output();
    if (DeliveringOnThisThread()) {
        // A sink logged: the lock is ours already, and sinks are not re-entered.
        if (output.toStderr) {
            WriteStderr(line, output.clearLine);
        }
        return;
    }
    std::lock_guard lock(output.mutex);
    DeliveringOnThisThread() = true;
    for (const auto& [id, sink] : output.sinks) {
        try {
            sink(line);
        } catch (...) {
            // Logging never changes the flow of the caller.
        }
    }
    if (output.toStderr) {
        WriteStderr(line, output.clearLine);
    }
    DeliveringOnThisThread() = false;
}

} // namespace

int AddDebugSink(DebugSink sink) {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    const int id = output.nextId++;
    output.sinks.emplace_back(id, std::move(sink));
    return id;
}

void RemoveDebugSink(int id) {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    std::erase_if(output.sinks, [id](const auto& entry) { return entry.first == id; });
}

bool SetDebugToStderr(bool enabled) {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    return std::exchange(output.toStderr, enabled);
}

void SetClearProgressLineBeforeDebug(bool enabled) {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    output.clearLine = enabled;
}

} // namespace platform::sim

namespace platform {

void DebugPrintf(const char16_t* format, ...) {
    if (!sim::AnyoneTakesDebugLines()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::u16string line = sim::FormatDebugLine(format, args);
    va_end(args);
    sim::BackEndDebugOutput(line);
    sim::DeliverDebugLine(line);
}

} // namespace platform
