#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/FileContents.h"
#include "tests/support/ProgramPrefix.h"
#include "tools/common/Bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

fs::path BinaryDir() {
    return fs::path(QX_BINARY_DIR);
}

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
}

// The suffix is appended to the whole name, so "tools/nandtool" with the suffix ".exe" becomes
// tools/nandtool.exe below the chosen folder. An unset variable counts the same as an empty one.
fs::path ProgramPath(const std::string& program) {
    const std::string programs = Variable("QX_E2E_PROGRAMS");
    const fs::path folder = programs.empty() ? BinaryDir() : fs::path(programs);
    return folder / (program + Variable("QX_E2E_SUFFIX"));
}

} // namespace

bool OtherPrograms() {
    return !Variable("QX_E2E_PROGRAMS").empty();
}

bool ProgramExists(const std::string& program) {
    return fs::exists(ProgramPath(program));
}

std::vector<std::string> ProgramCommand(const std::string& program,
                                        std::vector<std::string> arguments) {
    std::vector<std::string> command;
    // The launcher becomes one argument and is not split at spaces. It ends up as args[0] of
    // posix_spawn, which does not search PATH, so it has to be a path.
    if (const std::string launcher = Variable("QX_E2E_LAUNCHER"); !launcher.empty()) {
        command.push_back(launcher);
    }
    command.push_back(ProgramPath(program).string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

Process::Process(const std::vector<std::string>& argv, const fs::path& outputFile,
                 const std::map<std::string, std::string>& extraEnv)
    : outputFile_(outputFile) {
    // The build's own programs go through the emulator of a cross build; others
    // (Xvfb) run as they are.
    std::vector<std::string> command;
    // The trailing slash keeps a sibling folder whose name merely begins with the same text from
    // matching.
    const std::string binaryDir = BinaryDir().string() + "/";
    if (!argv.empty() && argv[0].rfind(binaryDir, 0) == 0) {
        bool window = false;
        // Stopping one short of the end lets argv[i + 1] be read; a final "--display" without a
        // value is ignored.
        for (size_t i = 0; i + 1 < argv.size(); ++i) {
            window = window || (argv[i] == "--display" && argv[i + 1] == "window");
        }
        command =
            qxtest::ProgramPrefix(window ? qxtest::Emulation::Window : qxtest::Emulation::Device);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    // These pointers refer to the strings in command, so command must not change before
    // posix_spawn returns.
    std::vector<char*> args;
    for (const auto& a : command) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    for (const auto& [key, value] : extraEnv) {
        envStrings.push_back(key + "=" + value);
    }
    // Pointers are taken only once envStrings is complete: growing the vector could move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> env;
    for (auto& e : envStrings) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in order in the child. Descriptor 1 has to be open before it is duplicated
    // to 2, and sharing one open file gives both streams one offset, so neither overwrites the
    // other.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // On failure pid_ becomes -1, which makes Running() false and Wait() return at once with exit
    // code -1 and timedOut false.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Kills and reaps a child that was never collected, so a test that ends early leaves no process
// behind. Once status_ is set the pid has been reaped and may belong to another process, so it is
// not signalled.
Process::~Process() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

// Also collects the child: the first call after its end reaps it and keeps the status, because
// waitpid can deliver that only once. Wait() relies on the stored value.
bool Process::Running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

void Process::Signal(int signal) {
    if (Running()) {
        kill(pid_, signal);
    }
}

// Polls every 5 ms until the child ends or the limit passes, then kills it. With a limit of 0 the
// loop body is skipped: an ended child is collected, a running one is killed and marked timedOut.
// The output is read in either case.
ProcessResult Process::Wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Running()) {
        result.timedOut = true;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
    }
    // A child ended by a signal has no exit code, so the result keeps -1, as it does after a
    // timeout.
    if (status_ && WIFEXITED(*status_) && !result.timedOut) {
        result.exitCode = WEXITSTATUS(*status_);
    }
    result.output = ReadText(outputFile_);
    return result;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// The socket an X server on `display` (":150") takes connections on, once it does.
fs::path DisplaySocket(const std::string& display) {
    return fs::path("/tmp/.X11-unix") / ("X" + display.substr(1));
}

} // namespace

// The socket is looked for once the server has started: one that an earlier
// server left is older.
VirtualDisplay::VirtualDisplay(const std::string& display, const fs::path& logFile)
    : started_(fs::file_time_type::clock::now() - std::chrono::seconds(1)),
      xvfb_({"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            logFile) {
    const fs::path socket = DisplaySocket(display);
    ready_ = WaitUntil(
        [&] {
            std::error_code ec;
            return xvfb_.Running() && fs::last_write_time(socket, ec) >= started_ && !ec;
        },
        std::chrono::seconds(20));
}

VirtualDisplay::~VirtualDisplay() {
    xvfb_.Signal(SIGTERM);
    xvfb_.Wait(std::chrono::seconds(10));
}

// An empty QX_E2E_LAUNCHER counts as not set, matching ProgramCommand; the two must agree on
// whether a launcher is in use.
int InterruptSignal() {
    const char* launcher = std::getenv("QX_E2E_LAUNCHER");
    return launcher != nullptr && *launcher != '\0' ? SIGINT : SIGTERM;
}

ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  const fs::path& outputFile) {
    Process process(argv, outputFile);
    return process.Wait(limit);
}

// The process id and a random number in the name keep tests that run at the same time apart. The
// device is a subfolder, so logs, results and saved packages can lie beside it in Root() and still
// go away with it.
Device::Device() {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() /
                          ("qxe2e-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    dir_ = root / "device";
    fs::create_directories(dir_ / "fs");
}

Device::~Device() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(Root(), ec);
}

fs::path Device::Fs(const std::string& relative) const {
    // Appending an empty path would add a trailing slash, hence the separate case. An absolute
    // argument would replace the whole path, so pass relative ones only.
    return relative.empty() ? dir_ / "fs" : dir_ / "fs" / relative;
}

void Device::AddStores(bool sdCard, bool internal) const {
    if (sdCard) {
        fs::create_directories(Fs("SD Card"));
    }
    if (internal) {
        fs::create_directories(Fs("NAND Flash"));
    }
}

// Creates missing parent folders and replaces an existing file. WritePackage therefore makes the
// "SD Card" folder itself, which is how a scenario lets the card appear during a run.
void Device::WriteFile(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Device::WritePackage(const std::vector<uint8_t>& bytes) const {
    WriteFile(PackageFile(), std::string(bytes.begin(), bytes.end()));
}

// Each call replaces the whole file, so settings from an earlier call are gone unless repeated.
void Device::WriteConfig(const std::string& text) const {
    WriteFile(dir_ / "device.conf", text);
}

// Takes the first match and depends on the exact spacing of the JSON. A missing result file or key
// gives an empty string.
std::string UpgradeRun::End() const {
    std::smatch m;
    static const std::regex end("\"end\": \"([a-z-]+)\"");
    return std::regex_search(result, m, end) ? m[1].str() : "";
}

int UpgradeRun::UpgradeResult() const {
    std::smatch m;
    static const std::regex value("\"upgradeResult\": (-?[0-9]+)");
    return std::regex_search(result, m, value) ? std::stoi(m[1].str()) : -1;
}

int UpgradeRun::LastProgress() const {
    std::smatch m;
    static const std::regex value("\"lastProgress\": (-?[0-9]+)");
    return std::regex_search(result, m, value) ? std::stoi(m[1].str()) : -1;
}

int UpgradeRun::PanelsWithButtons() const {
    int count = 0;
    for (size_t at = result.find("\"buttons\": true"); at != std::string::npos;
         at = result.find("\"buttons\": true", at + 1)) {
        ++count;
    }
    return count;
}

// A plain substring search within one line; a fragment can't match across two events.
bool UpgradeRun::HasEvent(const std::string& fragment) const {
    for (const auto& line : events) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The events written so far: while the run goes they are in the temporary
// file beside the events file, which takes its place at the end.
std::vector<std::string> LiveEvents(const fs::path& eventsFile) {
    std::error_code ec;
    // For events.jsonl the prefix is ".events.jsonl.partial-". With the error_code a folder that
    // can't be listed yields no entries, and the events file itself is tried.
    const std::string prefix = "." + eventsFile.filename().string() + ".partial-";
    for (const auto& entry : fs::directory_iterator(eventsFile.parent_path(), ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            return ReadLines(entry.path());
        }
    }
    return ReadLines(eventsFile);
}

// Files of a run have fixed names in Root(), so a second run on the same device writes over them;
// the returned UpgradeRun holds its own copies.
UpgradeRun RunUpgrade(const Device& device, const UpgradeOptions& options) {
    const fs::path work = device.Root();
    std::vector<std::string> argv =
        ProgramCommand("qxupgrader", {"--device", device.Dir().string(), "--time-scale",
                                      std::to_string(options.timeScale), "--result",
                                      (work / "result.json").string(), "--events",
                                      (work / "events.jsonl").string(), "--no-progress"});
    if (!options.touchScript.empty()) {
        device.WriteFile(work / "touch.txt", options.touchScript);
        argv.push_back("--touch-script");
        argv.push_back((work / "touch.txt").string());
    }
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    UpgradeRun run;
    {
        Process process(argv, work / "upgrader.log", options.env);
        bool collected = false;
        const auto deadline = std::chrono::steady_clock::now() + options.limit;
        while (process.Running() && std::chrono::steady_clock::now() < deadline) {
            if (options.watch) {
                options.watch(LiveEvents(work / "events.jsonl"));
            }
            if (options.terminateWhen && options.terminateWhen(LiveEvents(work / "events.jsonl"))) {
                process.Signal(InterruptSignal());
                // The wait after the signal gets a full limit of its own, so a run can last nearly
                // twice options.limit.
                run.process = process.Wait(options.limit);
                collected = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!collected) {
            // Either the upgrader has ended and is only collected here, or the deadline passed and
            // a limit of 0 kills it.
            run.process = process.Wait(std::chrono::milliseconds(0));
        }
    }
    // Read only after the process has ended, because the events file gets its final name at the
    // end of the run.
    run.result = ReadText(work / "result.json");
    run.events = ReadLines(work / "events.jsonl");
    return run;
}

ProcessResult VerifyFlash(const Device& device, const fs::path& package) {
    return Run(ProgramCommand("tools/nandtool",
                              {"verify", device.Image().string(), "--package", package.string()}),
               std::chrono::seconds(120), device.Root() / "verify.log");
}

namespace {

// The same size and seed always give the same bytes. In each group of 64, the first 48 repeat one
// value that rises by one every 4096 bytes (seed 1: 1, then 2 from byte 4096), and the last 16
// come from the generator. Unsigned arithmetic wraps, which the generator relies on.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x12345u + seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Runs of repeated bytes keep the archive small but not trivial.
        bytes[i] = (i % 64 < 48) ? static_cast<uint8_t>(seed + i / 4096)
                                 : static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

} // namespace

fwpack::PackageInput SamplePackage(uint8_t seed, bool withOs, bool withApp) {
    fwpack::PackageInput input;
    // Only the last digit of the seed shows here: seeds 4 and 14 both give "E2E 4", though their
    // images differ.
    input.osVersion = u"E2E " + std::u16string(1, static_cast<char16_t>(u'0' + seed % 10));
    if (withOs) {
        std::vector<uint8_t> nk = Pattern(600 * 1024 + 123, seed);
        // Patches the record into the finished pattern, so it has to follow Pattern(). For seed 2
        // the last argument is 0x80202000.
        tools::PutOsImageHeader(nk, 0x1000, 0x80200000u + seed * 0x1000u);
        input.osImages["NK.NB0"] = nk;
        input.osImages["MBOOT.NB0"] = Pattern(150 * 1024, seed + 1);
        input.osImages["BOOTLOGO.BIN"] = Pattern(300 * 1024 + 7, seed + 2);
        input.osImages["EMERGENCY.BIN"] = Pattern(200 * 1024, seed + 3);
        input.osImages["NAND.NB0"] = Pattern(8 * 1024, seed + 4);
    }
    if (withApp) {
        input.appFiles["BIN/app.exe"] = Pattern(40 * 1024, seed + 5);
        // Three bytes of text, "v=3" for seed 3; the tests read this file to tell which package
        // was installed.
        input.appFiles["BIN/config.ini"] = {'v', '=', static_cast<uint8_t>('0' + seed % 10)};
        input.appFiles["DATA/maps/region1/tile.bin"] = Pattern(9000, seed + 6);
    }
    return input;
}

// A missing file gives no lines, and a last line without a newline is still returned, so a file
// being written can end in half an event.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReadText(const fs::path& file) {
    return qxtest::FileText(file);
}

} // namespace e2e
