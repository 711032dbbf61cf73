// What the tests need from the operating system that POSIX and Windows spell
// differently: the environment, the time zone, running a command, the
// process's number.
#pragma once

#include <cstdlib>
#include <string>

namespace qxtest {

// Sets (or, with null, removes) an environment variable of this process.
void SetEnvironment(const char* name, const char* value);

// True when this process can have local time in `zone` (a TZ value): always
// where local time follows TZ (POSIX); on Windows local time is the system's
// zone, so only when that is the zone already.
bool CanUseTimeZone(const char* zone);
// Re-reads TZ after a change (where local time follows it).
void ReloadTimeZone();

// Sets TZ for the life of the object (local-time conversions follow it where
// they can: see CanUseTimeZone).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadOld_ = true;
        }
        SetEnvironment("TZ", zone);
        ReloadTimeZone();
    }
    ~ScopedTimeZone() {
        SetEnvironment("TZ", hadOld_ ? saved_.c_str() : nullptr);
        ReloadTimeZone();
    }
    // False where this process cannot have local time in `zone` (Windows, unless
    // it is the system's zone): a test that needs the zone skips there.
    static bool Applies(const char* zone) { return CanUseTimeZone(zone); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string saved_;
    bool hadOld_ = false;
};

// Runs a command line through the system's shell; its exit status (-1 when it
// did not end normally) and its standard output and error together.
int RunCommand(const std::string& command, std::string* output);

// This process's number (in the names of a test's temporary folders).
long CurrentProcessId();

} // namespace qxtest
