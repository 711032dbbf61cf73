// The record of a run: the --result JSON written at the end, the --events JSON
// lines written as things happen, and the progress line on a terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ErrorOr.h"

namespace platform::sim {

// Starts recording the product's reports (installs the record as the run's
// observer); an error when a file cannot be written. Both files
// appear whole when the run ends: until then the events go to a temporary file
// beside their file (".NAME.partial-..."), and a file that was there stays.
ErrorOr<void> StartRunRecord(const std::filesystem::path& resultFile,
                             const std::filesystem::path& eventsFile, bool progressLine);
// Writes the last event and the result record; `reason` (why a run could not
// start) goes into both when not empty.
void FinishRunRecord(const char* end, const std::string& reason = {});

// What the record holds so far (for tests).
struct RecordedPanel {
    std::string title; // UTF-8
    std::string text;
    bool buttons = false;
};
std::vector<RecordedPanel> RecordedPanels();
std::vector<int> RecordedProgress();
// Panels, wipes, steps and the reboot request in the order they happened:
// "panel <text>", "wiped", "step-start <step>", "step-end <step> <result>", "reboot".
std::vector<std::string> RecordedTimeline();
void RecordTimeline(std::string entry);
// Empties the record and installs it as the run's observer (for tests).
void ResetRunRecord();

// An output of the run that could not be written (`output` names it:
// "--events", "--log", "--screenshot-dir"): the first failure of each output
// is said on standard error ("qxupgrader: cannot write x: No space left on
// device") and every such first failure is listed in the result's
// "writeFailures". Later failures of the same output are not repeated.
void ReportWriteFailure(const std::string& output, const std::string& error);
std::vector<std::string> RecordedWriteFailures();

// What a headless run says when an OK/No panel waits and nothing drives the pointer.
inline constexpr char kNobodyAnswersLine[] =
    "qxupgrader: waiting for OK or No: use --touch-script, or --answer ok|no";
// What a run says when its touch script has ended and an OK/No panel waits.
inline constexpr char kScriptEndedLine[] =
    "qxupgrader: the touch script has ended while an OK/No panel waits: nothing answers it";

// Says `line` once on standard error when an OK/No panel waits that nothing
// will answer: at once when such a panel is on the screen and is not among the
// first `touchedPanels` OK/No panels of the run (the ones the pointer touched
// while they showed), else when the next one shows. An empty line: never.
void SayWhenAPanelWaits(std::string line, int touchedPanels = 0);

// How many OK/No panels the run has shown so far.
int PanelsWithButtonsSoFar();

// True while a panel with OK and No buttons is on the screen.
bool PanelWithButtonsShown();

// Escapes a UTF-8 text for a JSON string (without the quotes).
std::string JsonEscape(const std::string& text);

} // namespace platform::sim
