// The recording stand-in for the controller that the update steps talk to: each
// message text is its own key name, and the panels the steps show are recorded
// (as "Error / UpgradeFailRetry"). The tests and the campaign rig derive from it
// to record progress the way they need.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "package/UpgradeContext.h"
#include "platform/Text.h"
#include "ui/MessageTexts.h"

namespace tools {

struct Panel {
    std::string title; // UTF-8; the texts are the message keys ("UpgradeFailRetry")
    std::string text;
    int32_t withButtons = 0;
    bool operator==(const Panel&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Panel& panel) {
    return out << "{" << panel.title << ", " << panel.text << ", " << panel.withButtons << "}";
}

class RecordingContext : public UpgradeContext {
public:
    // Records into its own `panels`, or into `sink` when given. (Not one
    // constructor delegating to the other: that would name `recorded_` before
    // the object, its bases included, exists.)
    RecordingContext() : panels(recorded_) { LoadMessageKeysAsTexts(messageText); }
    explicit RecordingContext(std::vector<Panel>& sink) : panels(sink) {
        LoadMessageKeysAsTexts(messageText);
    }
    RecordingContext(const RecordingContext&) = delete;
    RecordingContext& operator=(const RecordingContext&) = delete;

    void ShowMessageBox(const char16_t* title, const char16_t* text, int32_t withButtons) override {
        panels.push_back({platform::Utf16ToUtf8(platform::WideView(title)),
                          platform::Utf16ToUtf8(platform::WideView(text)), withButtons});
    }

private:
    std::vector<Panel> recorded_;

public:
    std::vector<Panel>& panels;
};

} // namespace tools
