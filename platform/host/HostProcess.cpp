// Starting a program on the host: the device path is mapped below DEVICE/fs and
// the file is started when it is an executable regular file. The upgrader does
// not wait for it; a small thread collects its exit so that it leaves no zombie.
#include "platform/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "platform/Types.h"
#include "platform/host/HostErrors.h"
#include "platform/sim/DevicePaths.h"

extern char** environ;

namespace platform {

namespace {

// The run blocks its stop signals in every thread; the started program gets a
// clean signal state and none of the upgrader's descriptors.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
            sigaddset(&defaults, signal);
        }
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawn_file_actions_init(&actions_);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* Actions() const {
        return &actions_;
    }
    const posix_spawnattr_t* Attributes() const {
        return &attributes_;
    }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

void ReapWhenEnded(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

bool CreateProcess(const char16_t* path) {
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::optional<std::filesystem::path> host = sim::MapDevicePath(WideView(path));
    if (!host) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0) {
        host::SetLastErrorFromErrno(errno);
        return false;
    }
    // As Windows answers: a folder is not to be opened as a program, a file
    // that is not one is of a bad format.
    if (!S_ISREG(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    // No command line: the program gets only its own name.
    std::string program = host->string();
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    const SpawnSetup setup;
    const int rc =
        ::posix_spawn(&child, program.c_str(), setup.Actions(), setup.Attributes(), argv, environ);
    if (rc == ENOEXEC) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    if (rc != 0) {
        host::SetLastErrorFromErrno(rc);
        return false;
    }
    ReapWhenEnded(child);
    SetLastError(kErrorSuccess);
    return true;
}

} // namespace platform
