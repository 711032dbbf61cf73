// The recording stand-in for the controller (tools/common/RecordingContext.h)
// as the tests name it, and the panel a step shows for a failure.
#pragma once

#include "tools/common/RecordingContext.h"
#include "ui/MessageTexts.h"

namespace qxtest {

using Panel = tools::Panel;
using RecordingContext = tools::RecordingContext;

// The panel a step shows for a failure with the given text.
inline Panel FailurePanel(MessageText text) {
    return {"Error", MessageTextInfo(text).key, 1};
}

} // namespace qxtest
