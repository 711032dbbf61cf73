// What a run shows and does, for whoever watches it from outside (a test rig, a
// factory line). On the device these calls do nothing; a simulated device hands
// them to the observer its back end installed (--result and --events).
#pragma once

#include <string_view>

namespace platform {

void ReportPanelShown(std::u16string_view title, std::u16string_view text, bool withButtons);
void ReportPanelWiped();
void ReportProgressShown(int percent);
void ReportStepStarted(std::string_view step);
void ReportStepFinished(std::string_view step, int result);
void ReportUpgradeState(int updateKind, int upgradeResult);

} // namespace platform
