// The run loop of the damaged-package campaign and its command line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "archive/ZipArchive.h"
#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "platform/sim/OutputFile.h"
#include "tools/campaign/CampaignArgs.h"
#include "tools/campaign/DamagedPackage.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace campaign {

namespace fs = std::filesystem;

namespace {

// Ends the process when one run takes longer than the bound: a hang is a
// violation that no later run can make good.
class RunWatchdog {
public:
    // Starts the watching thread at once; it sleeps until the first Arm.
    explicit RunWatchdog(uint32_t seconds) : limit_(seconds), thread_([this] { Watch(); }) {}
    // The flag is set under the lock so that the thread cannot miss it between testing the flag
    // and going to sleep. The lock must be released before the join, because Watch needs it to
    // wake up and return.
    ~RunWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Sets a fresh deadline and wakes the thread, which may be in a wait without a time limit. The
    // steady clock keeps a change of the system time from shortening or stretching the bound.
    void Arm(std::string what) {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        deadline_ = std::chrono::steady_clock::now() + limit_;
        armed_ = true;
        wake_.notify_all();
    }
    // No wake-up is needed: a thread still waiting for the old deadline finds `armed_` false when
    // it wakes and goes back to the untimed wait.
    void Disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

private:
    void Watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // With no run in progress there is no deadline to wait for. A wake-up without cause
            // does no harm, since the loop tests both flags again.
            if (!armed_) {
                wake_.wait(lock);
                continue;
            }
            // A timeout alone is no proof of a hang. While the thread waits to get the lock back,
            // the run may have ended and the next one been armed, so the flag and the current
            // deadline are tested again under the lock.
            if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "\nVIOLATION %s: the run did not end within %lld s (hang)\n",
                             what_.c_str(), static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                // Leaves without running destructors or exit handlers, since the hung run's thread
                // may still be using the objects they would tear down. That also skips the
                // flushing of streams, hence the explicit flush above. The code 1 is the one used
                // for violations.
                std::_Exit(1);
            }
        }
    }

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool armed_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    // Declared last so that it starts after the mutex, the condition variable and the flags are
    // constructed; Watch uses them straight away.
    std::thread thread_;
};

// One campaign: the device with the previous installation, the intended content,
// and the snapshot every damaged run starts from.
class DamagedCampaign {
public:
    // Keeps references to both arguments, so they must outlive the campaign; results are added to
    // the caller's object as the runs go on.
    DamagedCampaign(const DamagedOptions& options, DamagedCampaignResult& result)
        : options_(options), result_(result), watchdog_(options.runSeconds) {}

    bool Prepare(std::string& error) {
        DamagedPackageSet set = SmallDamagedPackageSet();
        intended_ = set.intended;
        FileTree intendedApp = set.intendedApp;
        if (options_.package) {
            if (const std::string problem = platform::sim::RegularFileProblem(*options_.package);
                !problem.empty()) {
                error = problem;
                return false;
            }
            std::ifstream in(*options_.package, std::ios::binary);
            if (!in) {
                error = "cannot read " + options_.package->string();
                return false;
            }
            intended_ = Bytes(std::istreambuf_iterator<char>(in), {});
            intendedApp = IntendedAppTree(intended_);
        }
        previousNk_ = set.previousImages.at("NK.NB0");

        // The previous upgrade, done once: every run starts from its result.
        rig_.PutPackage(set.previous);
        const UpgradeOutcome previous = rig_.RunUpgrade();
        previousSlot_ = rig_.ReadSlotRecord();
        if (previous.result != 1 || previous.appResult != 1 || !previousSlot_) {
            error = "the previous package does not install: " + PanelText(previous.panels);
            return false;
        }
        base_ = rig_.Snapshot();
        previousTree_ = ReadFileTree(NandFlash());
        afterApp_ = Overlay(previousTree_, intendedApp);

        rig_.PutPackage(intended_);
        std::string readError;
        if (!rig_.ReadExpected(intendedImages_, readError)) {
            error = "the package holds no OS images the upgrader would take: " + readError;
            return false;
        }
        // The undamaged package must install and verify, or nothing can be judged.
        const Verdict baseline = RunOnce(intended_);
        if (baseline.outcome != "success" || !baseline.violations.empty()) {
            error = "the undamaged package does not install: " + baseline.outcome;
            for (const std::string& violation : baseline.violations) {
                error += "; " + violation;
            }
            return false;
        }
        if (options_.offset && *options_.offset >= intended_.size()) {
            error = "--offset " + std::to_string(*options_.offset) + " is beyond the package (" +
                    std::to_string(intended_.size()) + " bytes)";
            return false;
        }
        fields_ = DescribePackage(intended_);
        result_.packageSize = static_cast<uint32_t>(intended_.size());
        return true;
    }

    void RunAll(std::ostream& progressOut) {
        const std::vector<uint32_t> offsets =
            options_.offset ? std::vector<uint32_t>{*options_.offset}
                            : ChooseOffsets(static_cast<uint32_t>(intended_.size()), options_.every,
                                            options_.sample, options_.seed);
        ProgressLine progress(progressOut, options_.quiet, offsets.size() * options_.flips.size());
        uint64_t done = 0;
        for (FlipKind kind : options_.flips) {
            for (uint32_t offset : offsets) {
                RunDamaged(kind, offset);
                progress.Update(
                    ++done, std::string(FlipKindName(kind)) + " offset " + std::to_string(offset) +
                                ", " + std::to_string(result_.violations.size()) + " violations");
            }
        }
        progress.Finish();
    }

private:
    fs::path NandFlash() const { return rig_.DeviceFolder() / "fs" / "NAND Flash"; }

    void RunDamaged(FlipKind kind, uint32_t offset) {
        const uint8_t mask = FlipMask(kind, options_.seed, offset);
        Bytes damaged = intended_;
        damaged[offset] ^= mask;
        const PackageField& field = FieldAt(fields_, offset);
        const std::string what = "offset " + std::to_string(offset) + " (" + field.area + ", " +
                                 field.name + ") " + platform::HexNumber(intended_[offset], 2) +
                                 "->" + platform::HexNumber(damaged[offset], 2);
        watchdog_.Arm(what);
        const Verdict verdict = RunOnce(damaged);
        watchdog_.Disarm();
        ++result_.runs;
        ++result_.byFlip[FlipKindName(kind)][verdict.outcome];
        ++result_.byPart[field.area + ": " + field.part][verdict.outcome];
        for (const std::string& violation : verdict.violations) {
            result_.violations.push_back(std::string(FlipKindName(kind)) + " " + what + ", " +
                                         verdict.outcome + ": " + violation +
                                         "\n  replay: " + ReplayCommand(kind, offset));
        }
    }

    std::string ReplayCommand(FlipKind kind, uint32_t offset) const {
        return std::string("campaign damaged-packages") +
               (options_.package ? " --package " + options_.package->string() : "") + " --flip " +
               FlipKindName(kind) + " --offset " + std::to_string(offset) + " --seed " +
               std::to_string(options_.seed);
    }

    // One whole upgrade of `package` from the previous installation, judged.
    Verdict RunOnce(const Bytes& package) {
        if (chipTouched_) {
            rig_.Restore(base_);
        }
        WriteFileTree(NandFlash(), previousTree_);
        rig_.PutPackage(package);

        WholeRunFacts facts;
        facts.outcome = rig_.RunUpgrade();
        const UpgradeOutcome& outcome = facts.outcome;
        // The chip counts every erase and program: a run without any left it as it was.
        chipTouched_ = outcome.flashOperations != 0;
        if (chipTouched_) {
            facts.changedOutside =
                rig_.ChangedBlocks(base_, kFirstBlockOutside, SimulatedNand::kBlocks);
            facts.boot = rig_.JudgeBootConfiguration(*previousSlot_);
            if (outcome.osStepRan && outcome.result == 1) {
                facts.verify = rig_.Verify(intendedImages_);
            } else {
                facts.previousSlotIntact = rig_.ReadSlotRecord() == previousSlot_ &&
                                           rig_.SlotHolds(*previousSlot_, previousNk_);
            }
        }

        FileTree found = ReadFileTree(NandFlash());
        facts.markerLeft = found.count(kMarkerInTree) != 0;
        facts.stagingLeft = rig_.StagingFilesLeft();
        for (auto it = found.begin(); it != found.end();) {
            const bool judgedElsewhere =
                IsStagingOrTemporary(it->first) || IsBlockZeroCopy(it->first);
            it = judgedElsewhere ? found.erase(it) : std::next(it);
        }
        if (!outcome.appStepRan) {
            facts.appDifferences = CompareFileTrees(previousTree_, found);
        } else if (outcome.appResult == 1) {
            facts.appDifferences = CompareFileTrees(afterApp_, found);
        } else {
            // A failed installation leaves every file as it was (the marker stays).
            found.erase(kMarkerInTree);
            facts.appDifferences = CompareFileTrees(previousTree_, found);
        }
        return Judge(facts);
    }

    const DamagedOptions& options_;
    DamagedCampaignResult& result_;
    RunWatchdog watchdog_;
    CampaignRig rig_;
    Bytes intended_;
    Bytes previousNk_;
    std::optional<OsSlot> previousSlot_;
    ChipSnapshot base_;
    FileTree previousTree_;
    FileTree afterApp_;
    nandtool::PackageImages intendedImages_;
    std::vector<PackageField> fields_;
    bool chipTouched_ = true;
};

// The help around the options' lines.
const char kHelpHead[] = R"(Usage: campaign damaged-packages [options]

Damages a small valid package (MBOOT, NK, BOOTLOGO, EMERGENCY and an application
archive; a few KB) one byte at a time and runs each copy as a whole upgrade from
a previous installation: the header check, the OS step, the application step.
Every run must either succeed, with the flash verifying against the undamaged
package's images and the application files equal to its entries, or fail with a
message panel, leaving the previous OS slot and its record as they were; block
0's boot configuration must point at the image of the slot the record names.

Options:
)";
const char kHelpTail[] = R"(
Prints the outcome counts by flip and by the part of the package the damaged
byte lies in, and every violation in full with the command that replays it.
Exit code 0 without violations, 1 with any, 2 for a usage error or a campaign
that cannot start.
)";

// The option values that are not fields of DamagedOptions as they are.
struct DamagedWords {
    std::string flip = "both";
    std::optional<std::string> package;
};

std::vector<OptionSpec> DamagedOptionSpecs(DamagedOptions& options, DamagedWords& words) {
    return {
        {"--flip", "invert|bit|both",
         "invert: the byte XOR 0xFF; bit: one bit chosen from\n"
         "the seed and the offset (default both, one pass each)",
         &words.flip},
        {"--every", "K", "damage every K-th offset (default 1: all)", &options.every, 1},
        {"--sample", "N", "damage N offsets drawn from the seed instead", &options.sample, 1},
        {"--offset", "N", "damage only offset N (replays one run)", &options.offset},
        {"--seed", "S", "seed of the sample and of the bit choice (default 1)", &options.seed},
        {"--package", "FILE", "damage this package instead (e.g. the sample firmware)",
         &words.package},
        {"--run-seconds", "T",
         "real seconds one run may take before it counts as hung\n"
         "(default 300)",
         &options.runSeconds, 1},
        {"--quiet", "", "no progress line", &options.quiet},
    };
}

// The words into `options`: "" when they fit, else what is wrong.
std::string CompleteOptions(const DamagedWords& words, DamagedOptions& options) {
    if (words.flip == "both") {
        options.flips = {FlipKind::Invert, FlipKind::Bit};
    } else if (const auto kind = FlipKindFromName(words.flip)) {
        options.flips = {*kind};
    } else {
        return "--flip takes invert, bit or both, not " + words.flip;
    }
    if (words.package) {
        options.package = *words.package;
    }
    return "";
}

// The map keeps the outcomes sorted by text, with capitals before small letters, as in
// "UpgradeFail 3, success 5".
void PrintCounts(const std::map<std::string, uint32_t>& counts, std::ostream& out) {
    bool firstCount = true;
    for (const auto& [outcome, count] : counts) {
        out << (firstCount ? "" : ", ") << outcome << " " << count;
        firstCount = false;
    }
}

} // namespace

bool RunDamagedCampaign(const DamagedOptions& options, std::ostream& progress,
                        DamagedCampaignResult& result, std::string& error) {
    // The rig runs the device clock fast (the application step pauses before
    // every entry).
    DamagedCampaign campaign(options, result);
    if (!campaign.Prepare(error)) {
        return false;
    }
    campaign.RunAll(progress);
    return true;
}

void FormatDamagedResult(const DamagedOptions& options, const DamagedCampaignResult& result,
                         std::ostream& out) {
    out << "damaged-packages: package " << result.packageSize << " bytes"
        << (options.package ? " (" + options.package->string() + ")" : " (small set)") << ", "
        << result.runs << " runs\n";
    for (const auto& [flip, counts] : result.byFlip) {
        uint32_t runs = 0;
        for (const auto& [outcome, count] : counts) {
            // Each run adds one to exactly one outcome, so the sum is the number of runs with this
            // flip. The installation and baseline runs made during preparation are not counted.
            runs += count;
        }
        out << "  " << flip << " (" << runs << " runs): ";
        PrintCounts(counts, out);
        out << "\n";
    }
    out << "by part of the package:\n";
    for (const auto& [part, counts] : result.byPart) {
        out << "  " << part << ": ";
        PrintCounts(counts, out);
        out << "\n";
    }
    out << "violations: " << result.violations.size() << "\n";
    for (const std::string& violation : result.violations) {
        out << "VIOLATION " << violation << "\n";
    }
}

int DamagedPackagesMain(int argc, char** argv) {
    DamagedOptions options;
    DamagedWords words;
    const std::vector<OptionSpec> specs = DamagedOptionSpecs(options, words);
    bool help = false;
    std::string error;
    if (ParseOptions(argc, argv, 2, specs, help, error)) {
        error = CompleteOptions(words, options);
    }
    if (!error.empty()) {
        std::cerr << "campaign damaged-packages: " << error << "\n(see --help)\n";
        return 2;
    }
    if (help) {
        std::cout << kHelpHead;
        PrintOptions(specs, std::cout);
        std::cout << kHelpTail;
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    DamagedCampaignResult result;
    if (!RunDamagedCampaign(options, std::cerr, result, error)) {
        std::cerr << "campaign damaged-packages: " << error << "\n";
        return 2;
    }
    FormatDamagedResult(options, result, std::cout);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "time: " << seconds.count() << " s\n";
    return result.violations.empty() ? 0 : 1;
}

} // namespace campaign
