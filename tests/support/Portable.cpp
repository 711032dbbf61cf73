#include "tests/support/Portable.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

// POSIX's stdlib.h also gives the exit status macros (WIFEXITED) of pclose.
#include <stdlib.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qxtest {

#ifdef _WIN32

void SetEnvironment(const char* name, const char* value) {
    ::_putenv_s(name, value != nullptr ? value : "");
}

bool CanUseTimeZone(const char* zone) {
    // The system's zone is fixed for the process; under Wine it is the TZ the
    // program started with.
    static const std::string starting = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    return starting == zone;
}

void ReloadTimeZone() {
    ::_tzset();
}

long CurrentProcessId() {
    return ::_getpid();
}

namespace {
FILE* OpenPipe(const std::string& command) {
    // cmd.exe drops the outer quotes of a line that starts with one.
    return ::_popen(("\"" + command + "\"").c_str(), "rb");
}
int ClosePipe(FILE* pipe) {
    return ::_pclose(pipe);
}
} // namespace

#else

void SetEnvironment(const char* name, const char* value) {
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

bool CanUseTimeZone(const char*) {
    return true;
}

void ReloadTimeZone() {
    ::tzset();
}

long CurrentProcessId() {
    return static_cast<long>(::getpid());
}

namespace {
FILE* OpenPipe(const std::string& command) {
    return ::popen(command.c_str(), "r");
}
int ClosePipe(FILE* pipe) {
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

#endif

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = OpenPipe(command + " 2>&1");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    std::array<char, 4096> chunk;
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        text.append(chunk.data(), n);
    }
    const int status = ClosePipe(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return status;
}

} // namespace qxtest
