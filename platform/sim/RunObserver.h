// Who watches a run from outside (a test rig, a factory line): the back end
// installs an observer, and the product's reporting calls (platform/RunReport.h)
// reach it. With none installed they do nothing, as on the device.
#pragma once

#include <string_view>

namespace platform::sim {

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void PanelShown(std::u16string_view title, std::u16string_view text,
                            bool withButtons) = 0;
    virtual void PanelWiped() = 0;
    virtual void ProgressShown(int percent) = 0;
    virtual void StepStarted(std::string_view step) = 0;
    virtual void StepFinished(std::string_view step, int result) = 0;
    virtual void UpgradeState(int updateKind, int upgradeResult) = 0;
};

// Installs the observer (null: none). It must outlive every later report.
void SetRunObserver(RunObserver* observer);

} // namespace platform::sim
