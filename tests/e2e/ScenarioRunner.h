// Runs the built upgrader and tools on device folders of their own, as a user
// or a test rig would, and reads back what they left.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/fwpack/lib/PackageBuilder.h"

namespace e2e {

std::filesystem::path BinaryDir();

// The command that runs one of the programs under test ("qxupgrader",
// "tools/nandtool") with `arguments`: this build's programs, or another
// build's when QX_E2E_PROGRAMS names its folder, started through
// QX_E2E_LAUNCHER when that is set (the Windows build's .exe under Wine, with
// QX_E2E_SUFFIX=.exe), so that one table of scenarios drives both builds.
std::vector<std::string> ProgramCommand(const std::string& program,
                                        std::vector<std::string> arguments = {});
// Another build's programs are under test (QX_E2E_PROGRAMS).
bool OtherPrograms();
// The program under test exists (the Windows build has no campaign tool).
bool ProgramExists(const std::string& program);

// The signal that asks a running upgrader to end: SIGTERM, or SIGINT for
// programs started through a launcher (Wine turns SIGINT into the console's
// Ctrl-C, which a Windows program handles; SIGTERM ends it without notice).
int InterruptSignal();

// A finished process: exit status (or -1 when it had to be killed).
struct ProcessResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string output; // standard output and error
};

// Starts a program; Wait() collects it.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
            const std::map<std::string, std::string>& extraEnv = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool Running();
    void Signal(int signal);
    ProcessResult Wait(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    std::filesystem::path outputFile_;
    std::optional<int> status_;
};

ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  const std::filesystem::path& outputFile);

// Waits until `condition` holds, looking every 10 ms; false when it still does
// not after `limit` (a test waits on what it needs to see, never a fixed time).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// An X server of its own for a test (Xvfb on `display`, ":150"), started and
// waited for until it takes connections. Ready() is false when Xvfb is not
// installed or did not come up.
class VirtualDisplay {
public:
    VirtualDisplay(const std::string& display, const std::filesystem::path& logFile);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool Ready() const { return ready_; }

private:
    std::filesystem::file_time_type started_;
    Process xvfb_;
    bool ready_ = false;
};

// A device folder below a fresh temporary folder.
class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path Root() const { return dir_.parent_path(); }
    std::filesystem::path Fs(const std::string& relative = "") const;
    std::filesystem::path Image() const { return dir_ / "nand.img"; }
    std::filesystem::path PackageFile() const { return Fs("SD Card/VTQX40FWDATA.FWD"); }

    void AddStores(bool sdCard, bool internal) const;
    void WritePackage(const std::vector<uint8_t>& bytes) const;
    void WriteConfig(const std::string& text) const;
    void WriteFile(const std::filesystem::path& path, const std::string& bytes) const;

private:
    std::filesystem::path dir_;
};

// What a run of qxupgrader left.
struct UpgradeRun {
    ProcessResult process;
    std::string result;              // the --result JSON
    std::vector<std::string> events; // the --events lines
    std::string End() const;         // "reboot", "exit", ...
    int UpgradeResult() const;
    int PanelsWithButtons() const;
    int LastProgress() const; // the result's lastProgress, -1 when missing
    bool HasEvent(const std::string& fragment) const;
};

struct UpgradeOptions {
    double timeScale = 200;
    std::string touchScript;
    std::chrono::milliseconds limit{240000};
    // Called every 20 ms while the upgrader runs, with the events so far.
    std::function<void(const std::vector<std::string>& events)> watch = nullptr;
    std::vector<std::string> extraArgs = {};
    std::map<std::string, std::string> env = {};
    // Checked with the events every 20 ms: once true, the upgrader gets
    // InterruptSignal().
    std::function<bool(const std::vector<std::string>& events)> terminateWhen = nullptr;
};

UpgradeRun RunUpgrade(const Device& device, const UpgradeOptions& options);

// nandtool verify IMAGE --package FILE: exit status 0 when the flash holds the package.
ProcessResult VerifyFlash(const Device& device, const std::filesystem::path& package);

// A small but complete set of OS images (NK with its header record) and an
// application tree.
fwpack::PackageInput SamplePackage(uint8_t seed, bool withOs = true, bool withApp = true);

std::vector<std::string> ReadLines(const std::filesystem::path& file);
// The lines of a running upgrader's --events file so far.
std::vector<std::string> LiveEvents(const std::filesystem::path& eventsFile);
std::string ReadText(const std::filesystem::path& file);

} // namespace e2e
