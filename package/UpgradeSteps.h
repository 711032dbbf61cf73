// The upgrade as the controller's worker runs it, written once for the
// controller, the campaign rig, the fuzz targets and the benchmarks: the header
// check that decides what the package carries, and the sequence of the steps.
#pragma once

#include <cstdint>

class UpgradeContext;

enum class UpgradeStep { Os, Application };
// "os", "application": the names the run's events use.
const char* UpgradeStepName(UpgradeStep step);

// Told when a step starts and when it has ended, with its result.
class UpgradeStepObserver {
public:
    virtual ~UpgradeStepObserver() = default;
    virtual void StepStarted(UpgradeStep /*step*/) {}
    virtual void StepFinished(UpgradeStep /*step*/, int32_t /*result*/) {}
};

// The controller's header check: opens the package, reads its 78-byte header and
// checks the magic and, on a device with trusted keys, the signature block
// (PackageTrust.h); then sets the context's header, UpdateKind and first
// progress segment and reports 0 %. 1 on success; 0 after showing Error /
// UpgradeFileNotExist (the context keeps its earlier header then).
[[nodiscard]] int32_t CheckPackageHeader(UpgradeContext& context);

// The worker's steps for the context's UpdateKind: the OS step, then the
// application step, which is left out when the OS step of the same run failed
// (a retry runs both again). On a device with trusted keys the application
// archive is checked before the first step, and the security version and keys
// are stored after the last. 1 when at least one step ran and every step that
// ran succeeded, else 0. Before the steps, what a cut left of an application
// installation is undone (RecoverInstallation); after them, the upgrader's
// folder goes when nothing of it is left.
[[nodiscard]] int32_t RunUpgradeSteps(UpgradeContext& context,
                                      UpgradeStepObserver* observer = nullptr);
