/*
 * Collects what happens during a run in one process-wide record guarded by its mutex. The report
 * functions in namespace platform update that record, and many of them also write a JSON line to
 * the events file at once. StartRunRecord sets up the outputs; FinishRunRecord writes the closing
 * event and then builds the result file from the accumulated state. Helpers ending in Locked take
 * no lock themselves, so their callers must hold it. The Recorded functions return copies, which
 * stay valid while other threads go on reporting.
 */
#include "platform/host/RunRecord.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunReport.h"
#include "platform/Text.h"

namespace platform::host {

namespace {

using Panel = RecordedPanel;

struct Record {
    std::mutex mutex;
    std::filesystem::path resultFile;
    // Null until an events file is requested; EmitLocked then drops its lines.
    std::unique_ptr<std::ofstream> events;
    bool progressLine = false;
    std::vector<Panel> panels;
    bool buttonsShown = false;
    int updateKind = 0;
    int upgradeResult = 0;
    int lastProgress = 0;
    std::vector<int> progress;
    std::vector<std::string> timeline;
    std::string step;
};

// Built on first use, which the language makes thread-safe. The mutex is not recursive, so code
// holding it must not call another function here that locks.
Record& GetRecord() {
    static Record record;
    return record;
}

// Caller holds the lock.
void EmitLocked(Record& record, const std::string& body) {
    if (!record.events) {
        return;
    }
    *record.events << "{\"t\": " << GetTickCount() << ", " << body << "}\n";
    // Flushed per line, so a reader following the file sees each event at once and an abrupt end
    // of the process loses none already written.
    record.events->flush();
}

// What the terminal's progress line calls a step.
const char* StepDescription(const std::string& step) {
    if (step == "os") {
        return "programming the OS images";
    }
    if (step == "application") {
        return "installing the application files";
    }
    // Other names are shown unchanged. The pointer refers into the caller's string, so it holds
    // only while that string is untouched; for record.step the lock ensures this.
    return step.c_str();
}

// Overwrites itself: the cursor stays at the line's start.
void ProgressLineLocked(Record& record) {
    if (!record.progressLine) {
        return;
    }
    // The escape sequence clears the old text first, so a shorter line leaves no remains. A
    // progress of 7 shows as "[  7%]".
    std::fprintf(stderr, "\033[K[%3d%%] %s\r", record.lastProgress, StepDescription(record.step));
    std::fflush(stderr);
}

std::string Quoted(const std::string& text) {
    return "\"" + JsonEscape(text) + "\"";
}

} // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would pass
    // the test for control characters. They are copied unchanged.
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

// Clears what was recorded but keeps the output settings: the result path, the open events stream
// and the progress line switch.
void ResetRunRecord() {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.panels.clear();
    record.progress.clear();
    record.timeline.clear();
    record.buttonsShown = false;
    record.lastProgress = 0;
    record.updateKind = 0;
    record.upgradeResult = 0;
    record.step.clear();
}

bool StartRunRecord(const std::filesystem::path& resultFile,
                    const std::filesystem::path& eventsFile, bool progressLine,
                    std::string& error) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    record.resultFile = resultFile;
    record.progressLine = progressLine;
    if (!eventsFile.empty()) {
        record.events = std::make_unique<std::ofstream>(eventsFile, std::ios::trunc);
        if (!*record.events) {
            error = "cannot write the events file " + eventsFile.string();
            return false;
        }
        EmitLocked(record, "\"event\": \"start\"");
    }
    if (!resultFile.empty()) {
        // Opening the file now reports an unwritable path before the run and empties an earlier
        // result. FinishRunRecord opens it again to write the content.
        std::ofstream probe(resultFile, std::ios::trunc);
        if (!probe) {
            error = "cannot write the result file " + resultFile.string();
            return false;
        }
    }
    return true;
}

void FinishRunRecord(const char* end) {
    auto& record = GetRecord();
    std::lock_guard lock(record.mutex);
    // Shared by the end event and the result file, so both carry the same values.
    std::ostringstream body;
    body << "\"end\": " << Quoted(end) << ", \"upgradeResult\": " << record.upgradeResult
         << ", \"updateKind\": " << record.updateKind
         << ", \"lastProgress\": " << record.lastProgress;
    EmitLocked(record, "\"event\": \"end\", " + body.str());
    if (record.resultFile.empty()) {
        return;
    }
    std::ofstream out(record.resultFile, std::ios::trunc);
    out << "{" << body.str() << ", \"panels\": [";
    for (size_t i = 0; i < record.panels.size(); ++i) {
        const Panel& panel = record.panels[i];
        out << (i == 0 ? "" : ", ") << "{\"title\": " << Quoted(panel.title)
            << ", \"text\": " << Quoted(panel.text)
            << ", \"buttons\": " << (panel.buttons ? "true" : "false") << "}";
    }
    out << "]}\n";
}

} // namespace platform::host

namespace platform {

void ReportPanelShown(std::u16string_view title, std::u16string_view text, bool withButtons) {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    host::Panel panel{Utf16ToUtf8(title), Utf16ToUtf8(text), withButtons};
    record.buttonsShown = withButtons;
    host::EmitLocked(record, "\"event\": \"panel\", \"title\": " + host::Quoted(panel.title) +
                                 ", \"text\": " + host::Quoted(panel.text) +
                                 ", \"buttons\": " + (withButtons ? "true" : "false"));
    // Must come before the move below, which takes the text out of panel.
    record.timeline.push_back("panel " + panel.text);
    record.panels.push_back(std::move(panel));
}

// The panel stays in the recorded list; only the button state is reset.
void ReportPanelWiped() {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    record.buttonsShown = false;
    record.timeline.push_back("wiped");
    host::EmitLocked(record, "\"event\": \"panel-wiped\"");
}

void ReportProgressShown(int percent) {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    // Set before ProgressLineLocked, which prints it. Repeated values are kept in the list.
    record.lastProgress = percent;
    record.progress.push_back(percent);
    host::EmitLocked(record, "\"event\": \"progress\", \"percent\": " + std::to_string(percent));
    host::ProgressLineLocked(record);
}

void ReportStepStarted(std::string_view step) {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    // Kept for the progress line, which shows the new step from the next progress report on.
    record.step = std::string(step);
    record.timeline.push_back("step-start " + record.step);
    host::EmitLocked(record,
                     "\"event\": \"step-start\", \"step\": " + host::Quoted(std::string(step)));
}

void ReportStepFinished(std::string_view step, int result) {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    record.timeline.push_back("step-end " + std::string(step) + " " + std::to_string(result));
    host::EmitLocked(record,
                     "\"event\": \"step-end\", \"step\": " + host::Quoted(std::string(step)) +
                         ", \"result\": " + std::to_string(result));
}

// Writes no event; the latest values come out in FinishRunRecord.
void ReportUpgradeState(int updateKind, int upgradeResult) {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    record.updateKind = updateKind;
    record.upgradeResult = upgradeResult;
}

// Follows the latest panel: false after a wipe or after a panel without buttons.
bool PanelWithButtonsShown() {
    auto& record = host::GetRecord();
    std::lock_guard lock(record.mutex);
    return record.buttonsShown;
}

} // namespace platform
