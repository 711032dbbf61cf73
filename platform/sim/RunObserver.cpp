// The product's reporting calls, forwarded to the installed observer.
#include "platform/sim/RunObserver.h"

#include <atomic>

#include "platform/RunReport.h"

namespace platform::sim {

namespace {

// The one slot that SetRunObserver writes and Notify reads. It is atomic, so an observer can be
// installed while another thread reports.
std::atomic<RunObserver*>& Installed() {
    static std::atomic<RunObserver*> observer{nullptr};
    return observer;
}

} // namespace

// Does not wait for a report in progress: a call that has already loaded the old pointer may still
// be running in the old observer.
void SetRunObserver(RunObserver* observer) {
    Installed().store(observer);
}

} // namespace platform::sim

namespace platform {

namespace {

// Loads the pointer once, so the observer tested is the one called even if it is replaced in
// between. The call runs on the reporting thread, before the report returns.
template <typename Call> void Notify(Call call) {
    if (sim::RunObserver* observer = sim::Installed().load()) {
        call(*observer);
    }
}

} // namespace

// The views are passed on without a copy; an observer that keeps the text must copy it.
void ReportPanelShown(std::u16string_view title, std::u16string_view text, bool withButtons) {
    Notify([&](sim::RunObserver& o) { o.PanelShown(title, text, withButtons); });
}

void ReportPanelWiped() {
    Notify([](sim::RunObserver& o) { o.PanelWiped(); });
}

void ReportProgressShown(int percent) {
    Notify([&](sim::RunObserver& o) { o.ProgressShown(percent); });
}

void ReportStepStarted(std::string_view step) {
    Notify([&](sim::RunObserver& o) { o.StepStarted(step); });
}

void ReportStepFinished(std::string_view step, int result) {
    Notify([&](sim::RunObserver& o) { o.StepFinished(step, result); });
}

void ReportUpgradeState(int updateKind, int upgradeResult) {
    Notify([&](sim::RunObserver& o) { o.UpgradeState(updateKind, upgradeResult); });
}

} // namespace platform
