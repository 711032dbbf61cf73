// A stand-in for the controller that the update steps talk to: each message text
// is its own key name, and the panels the steps show are recorded. Tests derive
// from it to record progress the way they need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "package/UpgradeContext.h"
#include "platform/Text.h"
#include "ui/MessageTexts.h"

namespace qxtest {

struct Panel {
    std::string title;
    std::string text;
    int32_t withButtons = 0;
    bool operator==(const Panel&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Panel& panel) {
    return out << "{" << panel.title << ", " << panel.text << ", " << panel.withButtons << "}";
}

// The panel a step shows for a failure with the given text.
inline Panel FailurePanel(MessageText text) {
    return {"Error", MessageTextInfo(text).key, 1};
}

class RecordingContext : public UpgradeContext {
public:
    RecordingContext() { LoadMessageKeysAsTexts(messageText); }
    void ShowMessageBox(const char16_t* title, const char16_t* text, int32_t withButtons) override {
        panels.push_back({platform::Utf16ToUtf8(platform::WideView(title)),
                          platform::Utf16ToUtf8(platform::WideView(text)), withButtons});
    }

    std::vector<Panel> panels;
};

} // namespace qxtest
