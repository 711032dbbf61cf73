#include "platform/sim/RunRecord.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/OutputFile.h"
#include "platform/sim/RunObserver.h"

namespace platform::sim {

namespace {

using Panel = RecordedPanel;

struct Record {
    std::mutex mutex;
    std::filesystem::path resultFile;
    std::unique_ptr<OutputFile> events;
    bool progressLine = false;
    std::string waitingLine; // said when an OK/No panel waits that nothing answers
    int panelsWithButtons = 0;
    std::vector<Panel> panels;
    bool buttonsShown = false;
    int updateKind = 0;
    int upgradeResult = 0;
    int lastProgress = 0;
    std::vector<int> progress;
    std::vector<std::string> timeline;
    std::string step;
    std::set<std::string> failedOutputs; // each reported once
    std::vector<std::string> writeFailures;
    bool finished = false; // the end is written: nothing after it counts
};

// A function-local static is built on the first call, also when several threads race for it.
Record& GetRecord() {
    static Record record;
    return record;
}

// Caller holds the lock.
void ReportWriteFailureLocked(Record& record, const std::string& output, const std::string& error) {
    if (!record.failedOutputs.insert(output).second) {
        return;
    }
    record.writeFailures.push_back(error);
    std::fprintf(stderr, "%sqxupgrader: %s\n", record.progressLine ? "\r\033[K" : "",
                 error.c_str());
    std::fflush(stderr);
}

// Caller holds the lock.
void SayWaitingLocked(Record& record) {
    if (record.waitingLine.empty()) {
        return;
    }
    std::fprintf(stderr, "%s%s\n", record.progressLine ? "\r\033[K" : "",
                 record.waitingLine.c_str());
    std::fflush(stderr);
    record.waitingLine.clear(); // once a run
}

// Caller holds the lock.
void EmitLocked(Record& record, const std::string& body) {
    if (!record.events) {
        return;
    }
    if (!record.events->Write("{\"t\": " + std::to_string(GetTickCount()) + ", " + body + "}\n") ||
        !record.events->Flush()) {
        ReportWriteFailureLocked(record, "--events", record.events->FailureText());
    }
}

// What the terminal's progress line calls a step.
const char* StepDescription(const std::string& step) {
    if (step == "os") {
        return "programming the OS images";
    }
    if (step == "application") {
        return "installing the application files";
    }
    // Points into the caller's string, so the result may be used only while that string lives
    // unchanged. ProgressLineLocked prints it at once, with the lock held.
    return step.c_str();
}

// Overwrites itself: the cursor stays at the line's start.
void ProgressLineLocked(Record& record) {
    if (!record.progressLine) {
        return;
    }
    // The escape clears to the end of the line first, so that a shorter text leaves no tail of a
    // longer one. With 7 percent in step "os" it shows "[  7%] programming the OS images".
    std::fprintf(stderr, "\033[K[%3d%%] %s\r", record.lastProgress, StepDescription(record.step));
    std::fflush(stderr);
}

std::string Quoted(const std::string& text) {
    return "\"" + JsonEscape(text) + "\"";
}

// The record's observer of the product's reports.
class RecordObserver final : public RunObserver {
public:
    void PanelShown(std::u16string_view title, std::u16string_view text,
                    bool withButtons) override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        Panel panel{Utf16ToUtf8(title), Utf16ToUtf8(text), withButtons};
        record.buttonsShown = withButtons;
        record.panelsWithButtons += withButtons ? 1 : 0;
        EmitLocked(record, "\"event\": \"panel\", \"title\": " + Quoted(panel.title) +
                               ", \"text\": " + Quoted(panel.text) +
                               ", \"buttons\": " + (withButtons ? "true" : "false"));
        record.timeline.push_back("panel " + panel.text);
        record.panels.push_back(std::move(panel));
        if (withButtons) {
            SayWaitingLocked(record);
        }
    }

    void PanelWiped() override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        record.buttonsShown = false;
        record.timeline.push_back("wiped");
        EmitLocked(record, "\"event\": \"panel-wiped\"");
    }

    void ProgressShown(int percent) override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        record.lastProgress = percent;
        record.progress.push_back(percent);
        EmitLocked(record, "\"event\": \"progress\", \"percent\": " + std::to_string(percent));
        ProgressLineLocked(record);
    }

    void StepStarted(std::string_view step) override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        // Kept for the progress line as well. StepFinished does not clear it, so progress reported
        // between two steps still carries the earlier step's name.
        record.step = std::string(step);
        record.timeline.push_back("step-start " + record.step);
        EmitLocked(record, "\"event\": \"step-start\", \"step\": " + Quoted(std::string(step)));
    }

    void StepFinished(std::string_view step, int result) override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        record.timeline.push_back("step-end " + std::string(step) + " " + std::to_string(result));
        EmitLocked(record, "\"event\": \"step-end\", \"step\": " + Quoted(std::string(step)) +
                               ", \"result\": " + std::to_string(result));
    }

    void UpgradeState(int updateKind, int upgradeResult) override {
        auto& record = GetRecord();
        std::lock_guard lock(record.mutex);
        if (record.finished) {
            return;
        }
        // Adds no event line: only the latest pair is kept, and it comes out with the end of the
        // run.
        record.updateKind = updateKind;
        record.upgradeResult = upgradeResult;
    }
};

RecordObserver& Observer() {
    static RecordObserver observer;
    return observer;
}

} // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and be escaped as a control character.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Returns a copy made under the lock, so the caller can walk it while reports keep coming in.
std::vector<RecordedPanel> RecordedPanels() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.panels;
}

std::vector<std::string> RecordedTimeline() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.timeline;
}

// Touches the timeline alone; no event line is written for the entry.
void RecordTimeline(std::string entry) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.timeline.push_back(std::move(entry));
}

std::vector<int> RecordedProgress() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.progress;
}

void ResetRunRecord() {
    SetRunObserver(&Observer());
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.panels.clear();
    record.progress.clear();
    record.timeline.clear();
    record.buttonsShown = false;
    record.panelsWithButtons = 0;
    record.waitingLine.clear();
    record.lastProgress = 0;
    record.updateKind = 0;
    record.upgradeResult = 0;
    record.step.clear();
    record.failedOutputs.clear();
    record.writeFailures.clear();
    record.finished = false;
}

ErrorOr<void> StartRunRecord(const std::filesystem::path& resultFile,
                             const std::filesystem::path& eventsFile, bool progressLine) {
    SetRunObserver(&Observer());
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.resultFile = resultFile;
    record.progressLine = progressLine;
    SetClearProgressLineBeforeDebug(progressLine);
    record.finished = false;
    // A run that was killed (SIGKILL, a crash) left its events half written
    // beside the file; this run's records take their place.
    RemoveLeftTemporaries(eventsFile);
    RemoveLeftTemporaries(resultFile);
    if (!eventsFile.empty()) {
        ErrorOr<std::unique_ptr<OutputFile>> events = OutputFile::Create(eventsFile);
        if (!events) {
            return events.Error();
        }
        record.events = events.Release();
        EmitLocked(record, "\"event\": \"start\"");
    }
    if (!resultFile.empty()) {
        // Only tried: the record replaces the file when the run ends.
        if (const auto tried = OutputFile::Create(resultFile); !tried) {
            return tried.Error();
        }
    }
    return {};
}

void FinishRunRecord(const char* end, const std::string& reason) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    if (record.finished) {
        return;
    }
    // A worker that is still running must not add to a record whose result is
    // written: the events and the result agree.
    record.finished = true;
    std::ostringstream body;
    body << "\"end\": " << Quoted(end);
    if (!reason.empty()) {
        body << ", \"reason\": " << Quoted(reason);
    }
    body << ", \"upgradeResult\": " << record.upgradeResult
         << ", \"updateKind\": " << record.updateKind
         << ", \"lastProgress\": " << record.lastProgress;
    EmitLocked(record, "\"event\": \"end\", " + body.str());
    if (record.events) {
        if (const ErrorOr<void> committed = record.events->Commit(); !committed) {
            ReportWriteFailureLocked(record, "--events", committed.ErrorMessage());
        }
    }
    record.events.reset();
    if (record.resultFile.empty()) {
        return;
    }
    std::ostringstream out;
    out << "{" << body.str() << ", \"writeFailures\": [";
    for (size_t i = 0; i < record.writeFailures.size(); ++i) {
        out << (i == 0 ? "" : ", ") << Quoted(record.writeFailures[i]);
    }
    out << "], \"panels\": [";
    for (size_t i = 0; i < record.panels.size(); ++i) {
        const Panel& panel = record.panels[i];
        out << (i == 0 ? "" : ", ") << "{\"title\": " << Quoted(panel.title)
            << ", \"text\": " << Quoted(panel.text)
            << ", \"buttons\": " << (panel.buttons ? "true" : "false") << "}";
    }
    out << "]}\n";
    if (const ErrorOr<void> written = WriteOutputFile(record.resultFile, out.str()); !written) {
        std::fprintf(stderr, "qxupgrader: %s\n", written.ErrorMessage().c_str());
    }
}

void ReportWriteFailure(const std::string& output, const std::string& error) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    ReportWriteFailureLocked(record, output, error);
}

std::vector<std::string> RecordedWriteFailures() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.writeFailures;
}

void SayWhenAPanelWaits(std::string line, int touchedPanels) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.waitingLine = std::move(line);
    if (record.buttonsShown && record.panelsWithButtons > touchedPanels && !record.finished) {
        SayWaitingLocked(record);
    }
}

int PanelsWithButtonsSoFar() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.panelsWithButtons;
}

bool PanelWithButtonsShown() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    return record.buttonsShown;
}

} // namespace platform::sim
