#include "tools/fwpack/lib/SignCommand.h"

#include <cerrno>
#include <cstring>

#include "platform/Text.h"
#include "tools/fwpack/lib/ZipBuilder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fwpack {

std::optional<std::vector<std::string>> SplitCommand(std::string_view command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) {
            ++i;
        }
        if (i == command.size()) {
            break;
        }
        std::string word;
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') {
            const char c = command[i++];
            if (c != '\'' && c != '"') {
                word.push_back(c);
                continue;
            }
            const size_t close = command.find(c, i);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(command.substr(i, close - i));
            i = close + 1;
        }
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        return std::nullopt;
    }
    return words;
}

#ifdef _WIN32

namespace {

class OwnedHandle {
public:
    OwnedHandle() = default;
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE* Receive() { return &handle_; }
    HANDLE Get() const { return handle_; }
    void Reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

} // namespace

std::vector<uint8_t> RunWithInput(std::string_view command, std::span<const uint8_t> input,
                                  size_t limit) {
    if (!SplitCommand(command)) {
        throw BuildError("the signing command is empty or has an unclosed quote");
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(inRead.Receive(), inWrite.Receive(), &inherit, 0) ||
        !CreatePipe(outRead.Receive(), outWrite.Receive(), &inherit, 0) ||
        !SetHandleInformation(inWrite.Get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0)) {
        throw BuildError("cannot make pipes for the signing command");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::u16string line = platform::Utf8ToUtf16(command);
    std::wstring wide(line.begin(), line.end());
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        throw BuildError("cannot start the signing command " + platform::QuotedForMessage(command));
    }
    CloseHandle(process.hThread);
    OwnedHandle child;
    *child.Receive() = process.hProcess;
    inRead.Reset();
    outWrite.Reset();
    // The input is small (a few hundred bytes): the pipe takes it whole.
    DWORD written = 0;
    WriteFile(inWrite.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    inWrite.Reset();
    std::vector<uint8_t> output;
    uint8_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(outRead.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        output.insert(output.end(), buffer, buffer + got);
        if (output.size() > limit) {
            TerminateProcess(child.Get(), 1);
            break;
        }
    }
    WaitForSingleObject(child.Get(), INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.Get(), &status);
    if (output.size() > limit) {
        throw BuildError("the signing command wrote more than " + std::to_string(limit) + " bytes");
    }
    if (status != 0) {
        throw BuildError("the signing command ended with status " + std::to_string(status));
    }
    return output;
}

#else

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// A broken pipe (a command that does not read its input) is an error of the
// write, not a signal that ends fwpack.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoredBrokenPipe() { sigaction(SIGPIPE, &previous_, nullptr); }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    struct sigaction previous_ {};
};

} // namespace

std::vector<uint8_t> RunWithInput(std::string_view command, std::span<const uint8_t> input,
                                  size_t limit) {
    const std::optional<std::vector<std::string>> words = SplitCommand(command);
    if (!words) {
        throw BuildError("the signing command is empty or has an unclosed quote");
    }
    std::vector<char*> argv;
    std::vector<std::string> storage = *words;
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int inPipe[2];
    int outPipe[2];
    if (::pipe(inPipe) != 0) {
        throw BuildError("cannot make a pipe for the signing command");
    }
    Fd inRead(inPipe[0]), inWrite(inPipe[1]);
    if (::pipe(outPipe) != 0) {
        throw BuildError("cannot make a pipe for the signing command");
    }
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    for (const int fd : {inRead.Get(), inWrite.Get(), outRead.Get(), outWrite.Get()}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw BuildError("cannot start the signing command " +
                         platform::QuotedForMessage((*words)[0]) + ": " + std::strerror(spawned));
    }
    inRead.Reset();
    outWrite.Reset();
    {
        // The input is small (a few hundred bytes): the pipe takes it whole,
        // whether or not the command reads it.
        IgnoredBrokenPipe ignore;
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(inWrite.Get(), input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        inWrite.Reset();
    }
    std::vector<uint8_t> output;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(outRead.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.insert(output.end(), buffer, buffer + n);
        if (output.size() > limit) {
            ::kill(child, SIGTERM);
            break;
        }
    }
    outRead.Reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output.size() > limit) {
        throw BuildError("the signing command wrote more than " + std::to_string(limit) + " bytes");
    }
    // 127: the program could not be run (where the spawn cannot report it itself,
    // as under an emulator), as shells say it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        throw BuildError("cannot start the signing command " +
                         platform::QuotedForMessage((*words)[0]) +
                         ": status 127 (not found or not executable)");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw BuildError(WIFEXITED(status)
                             ? "the signing command ended with status " +
                                   std::to_string(WEXITSTATUS(status))
                             : std::string("the signing command was ended by a signal"));
    }
    return output;
}

#endif

} // namespace fwpack
